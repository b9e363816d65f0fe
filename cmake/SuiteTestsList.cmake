# Run by CTest (through SuiteTests.cmake) to list a GoogleTest program's
# suites and write one CTest test for each into VELLACORT_LIST_FILE.
# Expects VELLACORT_PROGRAM, VELLACORT_LIST_FILE, VELLACORT_FILTER,
# VELLACORT_TIMEOUT, VELLACORT_FIRST, VELLACORT_WORKING_DIRECTORY and
# VELLACORT_CMAKE.
# A suite's test is named after its program too, as two programs may each
# have a suite of one name.
get_filename_component(program_name "${VELLACORT_PROGRAM}" NAME)
set(list_args --gtest_list_tests)
if(VELLACORT_FILTER)
  list(APPEND list_args "--gtest_filter=*${VELLACORT_FILTER}")
endif()
execute_process(COMMAND "${VELLACORT_PROGRAM}" ${list_args}
                WORKING_DIRECTORY "${VELLACORT_WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors
                RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  # A test that says why, rather than quietly running nothing of the
  # program; the list is made again on the next run.
  file(REMOVE "${VELLACORT_LIST_FILE}")
  # CTest defines no CMAKE_COMMAND when it reads this: the build's own
  # cmake is handed in, so the failing test can say why.
  add_test("${program_name}_LIST_FAILED" "${VELLACORT_CMAKE}" -E echo
           "${program_name} --gtest_list_tests failed (${status}): ${listing_errors}")
  set_tests_properties("${program_name}_LIST_FAILED" PROPERTIES WILL_FAIL TRUE)
  return()
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # Suites start the line; their tests are indented under them. A typed or
  # parameterised suite carries a comment after its name.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(test "${program_name}/${suite}")
    # CTest reads this file under no policies, where if(IN_LIST) is not known.
    list(FIND VELLACORT_FIRST "${suite}" first)
    set(cost "")
    if(first GREATER -1)
      set(cost " COST 1000")
    endif()
    string(APPEND content
           "add_test([==[${test}]==] \"${VELLACORT_PROGRAM}\" [==[--gtest_filter=${suite}.*${VELLACORT_FILTER}]==])\n"
           "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY \"${VELLACORT_WORKING_DIRECTORY}\" "
           "TIMEOUT ${VELLACORT_TIMEOUT}${cost})\n")
  endif()
endforeach()
file(WRITE "${VELLACORT_LIST_FILE}" "${content}")
