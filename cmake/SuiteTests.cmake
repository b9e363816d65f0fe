# vellacort_suite_tests(target [FILTER negative-filter] [TIMEOUT seconds] [FIRST suite...]):
# CTest runs a GoogleTest program one suite per process, each suite a CTest
# test named program/Suite (service_tests/JournalTest). Every test of the
# program still runs; what changes is how many processes run them. A
# process of a sanitized test program costs about a third of a second of
# CPU before its first test (the sanitizers' start, the program's static
# set-up, the leak check at its end), more than most of our tests take, so
# one process per test spent most of a sanitized run starting and ending
# processes.
#
# The suites are listed when CTest runs (as GoogleTest's own discovery does
# in its PRE_TEST mode), and listed again only when the program, or this
# way of listing, or its filter, is newer than the list: building never
# runs a test program. FILTER is a GoogleTest filter of tests to leave out
# ("-Suite.Test:..."), applied to every suite. FIRST names the suites that
# take longest: CTest starts them before the rest, so they do not begin last
# and run on alone while the other cores idle. (Once CTest has timed a tree's
# tests it orders them by its own figures.)
include_guard(GLOBAL)

set(_vellacort_suite_script "${CMAKE_CURRENT_LIST_DIR}/SuiteTestsList.cmake")

function(vellacort_suite_tests target)
  cmake_parse_arguments(ARG "" "FILTER;TIMEOUT" "FIRST" ${ARGN})
  if(ARG_FILTER AND NOT ARG_FILTER MATCHES "^-")
    message(FATAL_ERROR "vellacort_suite_tests(${target}): FILTER leaves tests out, so it starts with '-'")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program \"$<TARGET_FILE:${target}>\")
set(list_file \"${list_file}\")
if(NOT EXISTS \"\${program}\")
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
elseif(NOT EXISTS \"\${list_file}\" OR \"\${program}\" IS_NEWER_THAN \"\${list_file}\"
       OR \"${_vellacort_suite_script}\" IS_NEWER_THAN \"\${list_file}\"
       OR \"${include_file}\" IS_NEWER_THAN \"\${list_file}\")
  set(VELLACORT_PROGRAM \"\${program}\")
  set(VELLACORT_LIST_FILE \"\${list_file}\")
  set(VELLACORT_FILTER \"${ARG_FILTER}\")
  set(VELLACORT_TIMEOUT \"${ARG_TIMEOUT}\")
  set(VELLACORT_FIRST \"${ARG_FIRST}\")
  set(VELLACORT_WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
  set(VELLACORT_CMAKE \"${CMAKE_COMMAND}\")
  include(\"${_vellacort_suite_script}\")
endif()
if(EXISTS \"\${list_file}\")
  include(\"\${list_file}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
