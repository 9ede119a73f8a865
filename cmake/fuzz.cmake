# The libFuzzer targets: built with clang and -fsanitize=fuzzer,address,undefined
# from only the code they exercise. Nothing else of the tree is built in this
# configuration (./dev.sh fuzz).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TAMWICK_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()

set(_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -g -O1)

add_executable(lua_saved_variables_fuzzer
  ${CMAKE_SOURCE_DIR}/tests/fuzz/lua_saved_variables_fuzzer.cc
  ${CMAKE_SOURCE_DIR}/addons/lua_saved_variables.cc
  ${CMAKE_SOURCE_DIR}/platform/base/log.cc
  ${CMAKE_SOURCE_DIR}/platform/base/paths.cc)
target_include_directories(lua_saved_variables_fuzzer PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(lua_saved_variables_fuzzer PRIVATE ${_fuzz_flags})
target_link_options(lua_saved_variables_fuzzer PRIVATE ${_fuzz_flags})
target_link_libraries(lua_saved_variables_fuzzer PRIVATE Threads::Threads)
