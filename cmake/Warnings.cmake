# vellacort_warnings: the flags every target of ours builds with. Third-party
# sources (PQClean) do not link it.
#
# Warnings are errors only when asked for: scripts/build turns
# VELLACORT_WERROR on for every build it makes, so nothing with a warning
# gets in, while a newer compiler's new warnings do not stop someone who
# only wants to build the programs.
option(VELLACORT_WERROR "Treat compiler warnings as errors" OFF)
add_library(vellacort_warnings INTERFACE)
target_compile_options(vellacort_warnings INTERFACE -Wall -Wextra)
if(VELLACORT_WERROR)
  target_compile_options(vellacort_warnings INTERFACE -Werror)
endif()
# g++'s maybe-uninitialized analysis misfires on the code ThreadSanitizer
# instruments at -O1 (standard containers inside std::variant, say); the
# normal tree keeps the warning, and an error, for the same sources.
if(VELLACORT_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(vellacort_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
