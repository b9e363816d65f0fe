# vellacort_warnings: the flags every target of ours builds with. Third-party
# sources (PQClean) do not link it.
add_library(vellacort_warnings INTERFACE)
target_compile_options(vellacort_warnings INTERFACE -Wall -Wextra -Werror)
