# Run after a test binary is built (cmake -P): lists its tests and writes one
# ctest test per test suite, run as --gtest_filter=<suite>.* in a process of
# its own. Starting a test process costs a large binary's loading and
# relocation, which on a busy or slow machine outweighs most unit and
# integration tests themselves; the cases of one suite share a fixture and
# run together as they do when the binary is run by hand.
#
# Takes: TEST_EXECUTABLE, TEST_NAME_PREFIX (the binary's name, so that suites
# of the same name in two binaries stay apart), WORKING_DIRECTORY, LABEL,
# TIMEOUT (each case's), RESOURCE_LOCKS (names separated by commas) and
# PROCESSORS (either may be empty), CTEST_FILE (written).

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "cannot list the tests of ${TEST_EXECUTABLE} (${result}):\n${errors}")
endif()

# "Suite." on a line of its own (perhaps followed by "  # TypeParam = ..."),
# then its cases indented by two blanks.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ")
    math(EXPR "cases_${suite}" "${cases_${suite}} + 1")
  elseif(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("cases_${suite}" 0)
  endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  # A suite's bound: one case's, and a minute more for each further case, up
  # to a quarter of an hour.
  math(EXPR timeout "${TIMEOUT} + 60 * (${cases_${suite}} - 1)")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  set(name "${TEST_NAME_PREFIX}:${suite}")
  string(APPEND text
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " LABELS ${LABEL} TIMEOUT ${timeout}")
  if(RESOURCE_LOCKS)
    string(REPLACE "," ";" locks "${RESOURCE_LOCKS}")
    string(APPEND text " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  if(PROCESSORS)
    math(EXPR cost "1000 * ${PROCESSORS}")
    string(APPEND text " PROCESSORS ${PROCESSORS} COST ${cost}")
  endif()
  string(APPEND text ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${text}")
