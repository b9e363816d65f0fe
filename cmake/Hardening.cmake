# vellacort_hardening: the code-generation and link flags that make a memory
# fault in our own code harder to exploit. vellacort_warnings links it, so
# every target of ours gets it and PQClean does not.
#
# It stays out of the sanitizer, ThreadSanitizer and fuzz builds: they exist
# to find faults, their runtimes do their own checking, and the extra flags
# only blur their reports. _FORTIFY_SOURCE needs the optimiser (glibc warns,
# and -Werror fails, at -O0), so it is set only in optimised configurations,
# replacing any level the compiler sets by default.
add_library(vellacort_hardening INTERFACE)
if(NOT VELLACORT_SANITIZE AND NOT VELLACORT_TSAN AND NOT VELLACORT_FUZZ)
  target_compile_options(vellacort_hardening INTERFACE
    -fstack-protector-strong
    -fstack-clash-protection
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  # Full RELRO: the dynamic loader resolves every symbol at start and then
  # makes the relocation tables read-only.
  target_link_options(vellacort_hardening INTERFACE "LINKER:-z,relro,-z,now")
endif()
target_link_libraries(vellacort_warnings INTERFACE vellacort_hardening)
