# vez_library(<name> SOURCES ... [DEPS ...]): static library vez_<name>,
# alias vez::<name>, include root src/ (so includes read "base/result.hpp").
function(vez_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vez_${name} STATIC ${ARG_SOURCES})
  add_library(vez::${name} ALIAS vez_${name})
  target_include_directories(vez_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vez_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vez_unit_test(<name> SOURCES ... DEPS ...): one GoogleTest executable,
# every case its own ctest test with the given label (default unit).
function(vez_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_LABEL}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# vez_fuzz_target(<name> SOURCES <file> [DEPS ...]): a decoder fuzz target
# defining LLVMFuzzerTestOneInput. Its seed corpus lives in
# tests/fuzz/<name>/corpus/. In the normal build the target (fuzz_<name>) is
# linked with a replay main that runs every corpus file once, registered as the
# ctest fuzz_<name>_corpus (label unit), so the corpus is a regression suite.
# With -DVEZ_FUZZ=ON and clang it is a real libFuzzer binary; scripts/fuzz
# builds and runs one.
option(VEZ_FUZZ "Build fuzz targets as libFuzzer binaries (needs clang)" OFF)
if(VEZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEZ_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Coverage instrumentation and sanitizers for every library a target links.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(vez_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/${name}/corpus)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(VEZ_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${target}_corpus COMMAND ${target} -runs=0 ${corpus})
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME ${target}_corpus COMMAND ${target} ${corpus})
  endif()
  set_tests_properties(${target}_corpus PROPERTIES LABELS unit TIMEOUT 300)
endfunction()
