# vellacort_test_paths: where a test program, or a benchmark that reuses the
# tests' stand-ins, finds the checkout's test data and the programs it runs.
# The places are written beside the program in <program>.paths, one
# key=value a line, and read at run time (tests/support/TestPaths.cpp).
# They stay out of the compile command on purpose: a folder of the checkout
# named in a definition makes each clone's objects differ, and the compiler
# cache would share none of them between clones.
#
# Included from tests/ and from bench/, either of which may be built
# without the other; the first to include it defines both.
include_guard(GLOBAL)

add_library(vellacort_test_paths STATIC "${CMAKE_SOURCE_DIR}/tests/support/TestPaths.cpp")
target_include_directories(vellacort_test_paths PUBLIC "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(vellacort_test_paths PRIVATE vellacort_warnings)

# vellacort_test_paths(target [PROGRAMS key program ...]) links the reader
# into target and writes its file: the tests, vectors and fixtures folders,
# the service program, and each further program under its key.
function(vellacort_test_paths target)
  cmake_parse_arguments(ARG "" "" "PROGRAMS" ${ARGN})
  set(tests "${CMAKE_SOURCE_DIR}/tests")
  set(content "tests=${tests}\nvectors=${tests}/vectors\nfixtures=${tests}/fixtures\n")
  string(APPEND content "service=$<TARGET_FILE:vellacort-service>\n")
  list(LENGTH ARG_PROGRAMS count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "vellacort_test_paths(${target}): PROGRAMS takes key and program pairs")
  endif()
  while(ARG_PROGRAMS)
    list(POP_FRONT ARG_PROGRAMS key program)
    string(APPEND content "${key}=$<TARGET_FILE:${program}>\n")
  endwhile()
  file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${target}>.paths" CONTENT "${content}")
  target_link_libraries(${target} PRIVATE vellacort_test_paths)
endfunction()
