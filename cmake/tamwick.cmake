# Helpers shared by every folder's CMakeLists.txt.

# tamwick_library(NAME <target> [DEPS <targets...>])
# A library made of every .cc file of the calling folder (sub-folders
# excluded); an interface library while the folder has no sources yet.
function(tamwick_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(_srcs)
    add_library(${ARG_NAME} STATIC ${_srcs})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tamwick_test(NAME <binary> LABEL unit|integration|e2e SOURCES <files...> [DEPS <targets...>]
#              [RESOURCE_LOCK <names...>] [PROCESSORS <n>] [TOGETHER <suites...>])
# A GoogleTest binary with the shared test main; every test in it carries LABEL.
# ctest runs a unit or integration binary one test suite per process, an e2e
# binary one case per process, except the e2e suites named in TOGETHER: those
# make their browser or display once for all their cases (in SetUpTestSuite),
# and each runs as one test in one process, so that it is made once indeed.
# RESOURCE_LOCK keeps its tests from running at the same time as any other
# test that names the same resource (a system-wide name, say).
# PROCESSORS is what each of its tests keeps busy on average (measured: a
# test with one browser or one display server keeps about one processor
# busy), so that ctest -j N runs no more of them at once than N cores hold.
# These tests, and every e2e case, are long: they start first, ahead of the
# many short ones, and those that need the most processors first of all:
# ctest gives a processor that comes free to the next test that fits, so a
# test that needs two would otherwise wait behind the short ones and run
# alone at the end.
function(tamwick_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL;TIMEOUT;PROCESSORS" "SOURCES;DEPS;RESOURCE_LOCK;TOGETHER"
    ${ARGN})
  if(NOT ARG_LABEL MATCHES "^(unit|integration|e2e)$")
    message(FATAL_ERROR "tamwick_test(${ARG_NAME}): LABEL must be unit, integration or e2e")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE test_main ${ARG_DEPS})
  if(ARG_TOGETHER AND NOT ARG_LABEL STREQUAL "e2e")
    message(FATAL_ERROR "tamwick_test(${ARG_NAME}): TOGETHER is for e2e binaries")
  endif()
  tamwick_suite_tests(${ARG_NAME} ${ARG_LABEL} ${ARG_TIMEOUT} "${ARG_RESOURCE_LOCK}"
    "${ARG_PROCESSORS}" "${ARG_TOGETHER}")
endfunction()

# The ctest tests of a test binary (one per suite; for e2e, one per case but
# for the suites in `together`), listed after each build of it
# (cmake/tamwick_suites.cmake says why).
set(TAMWICK_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tamwick_suites.cmake)
function(tamwick_suite_tests target label timeout lock processors together)
  set(_tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(_include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "," lock "${lock}")
  string(REPLACE ";" "," together "${together}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${_tests_file}"
    COMMAND "${CMAKE_COMMAND}"
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_NAME_PREFIX=${target}"
      -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
      -D "LABEL=${label}" -D "TIMEOUT=${timeout}"
      -D "RESOURCE_LOCKS=${lock}" -D "PROCESSORS=${processors}"
      -D "TOGETHER=${together}" -D "CTEST_FILE=${_tests_file}"
      -P "${TAMWICK_SUITES_SCRIPT}"
    VERBATIM)
  file(WRITE "${_include_file}"
    "if(EXISTS \"${_tests_file}\")\n"
    "  include(\"${_tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include_file}")
  # Listed anew also when the script changes.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${TAMWICK_SUITES_SCRIPT}")
endfunction()

# tamwick_folder_tests(PREFIX <name> [DEPS <targets...>] [PROCESSORS <n>]
#                      [E2E_PROCESSORS <n>] [E2E_TOGETHER <suites...>])
# The test binaries of one test folder, by file name:
#   *_e2e_test.cc          -> <name>_e2e_tests, label e2e
#   *_integration_test.cc  -> <name>_integration_tests, label integration
#   any other *_test.cc    -> <name>_unit_tests, label unit
# Other .cc files of the folder (fixtures, helpers) go into every binary.
# PROCESSORS (every binary), E2E_PROCESSORS and E2E_TOGETHER (the e2e binary)
# as PROCESSORS and TOGETHER of tamwick_test.
function(tamwick_folder_tests)
  cmake_parse_arguments(ARG "" "PREFIX;PROCESSORS;E2E_PROCESSORS" "DEPS;E2E_TOGETHER" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(_unit "")
  set(_integration "")
  set(_e2e "")
  set(_shared "")
  foreach(f ${_all})
    if(f MATCHES "_e2e_test\\.cc$")
      list(APPEND _e2e ${f})
    elseif(f MATCHES "_integration_test\\.cc$")
      list(APPEND _integration ${f})
    elseif(f MATCHES "_test\\.cc$")
      list(APPEND _unit ${f})
    else()
      list(APPEND _shared ${f})
    endif()
  endforeach()
  foreach(kind unit integration e2e)
    if(_${kind})
      set(_processors ${ARG_PROCESSORS})
      set(_together "")
      if(kind STREQUAL "e2e")
        if(ARG_E2E_PROCESSORS)
          set(_processors ${ARG_E2E_PROCESSORS})
        endif()
        set(_together ${ARG_E2E_TOGETHER})
      endif()
      tamwick_test(NAME ${ARG_PREFIX}_${kind}_tests LABEL ${kind}
        SOURCES ${_${kind}} ${_shared} DEPS ${ARG_DEPS} PROCESSORS ${_processors}
        TOGETHER ${_together})
    endif()
  endforeach()
endfunction()
