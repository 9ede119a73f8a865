# Run after a test binary is built (cmake -P): lists its tests and writes one
# ctest test per test suite, run as --gtest_filter=<suite>.* in a process of
# its own. Starting a test process costs a large binary's loading and
# relocation, which on a busy or slow machine outweighs most unit and
# integration tests themselves; the cases of one suite share a fixture and
# run together as they do when the binary is run by hand.
# An e2e binary's cases each get a process of their own instead (named
# <suite>.<case>): they start browsers, display servers and whole programs,
# and a case's start is small beside them. Only the suites named in TOGETHER
# run whole, as above: their cases share a browser or a display made once
# for the suite, which a process per case would make once per case.
#
# Takes: TEST_EXECUTABLE, TEST_NAME_PREFIX (the binary's name, so that suites
# of the same name in two binaries stay apart), WORKING_DIRECTORY, LABEL,
# TIMEOUT (each case's), RESOURCE_LOCKS and TOGETHER (names separated by
# commas) and PROCESSORS (any may be empty), CTEST_FILE (written).

cmake_policy(VERSION 3.25)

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
  if(line MATCHES "^  ([^ #]+)")
    list(APPEND "names_${suite}" "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("names_${suite}" "")
  endif()
endforeach()
string(REPLACE "," ";" together "${TOGETHER}")
foreach(suite IN LISTS together)
  if(NOT suite IN_LIST suites)
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no test suite ${suite} to run together")
  endif()
endforeach()

# One ctest test: its name, its gtest filter, its bound and whether a
# skipped case marks it skipped (only where it is that one case).
set(text "")
function(add_one name filter timeout skips)
  string(APPEND text
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " LABELS ${LABEL} TIMEOUT ${timeout}")
  if(skips)
    string(APPEND text " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  if(RESOURCE_LOCKS)
    string(REPLACE "," ";" locks "${RESOURCE_LOCKS}")
    string(APPEND text " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  if(PROCESSORS)
    math(EXPR cost "1000 * ${PROCESSORS}")
    string(APPEND text " PROCESSORS ${PROCESSORS} COST ${cost}")
  elseif(LABEL STREQUAL "e2e")
    # Long: ahead of the many short ones.
    string(APPEND text " COST 1000")
  endif()
  string(APPEND text ")\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  if(LABEL STREQUAL "e2e" AND NOT suite IN_LIST together)
    foreach(case IN LISTS "names_${suite}")
      add_one("${suite}.${case}" "${suite}.${case}" "${TIMEOUT}" TRUE)
    endforeach()
    continue()
  endif()
  # A suite's bound: one case's, and a minute more for each further case, up
  # to a quarter of an hour.
  list(LENGTH "names_${suite}" cases)
  math(EXPR timeout "${TIMEOUT} + 60 * (${cases} - 1)")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  add_one("${TEST_NAME_PREFIX}:${suite}" "${suite}.*" "${timeout}" FALSE)
endforeach()
file(WRITE "${CTEST_FILE}" "${text}")
