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
