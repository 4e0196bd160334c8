# qel_add_test_suite(<name> SOURCES <files...> [LIBRARIES <targets...>] [LABELS <labels...>])
#
# Builds one GoogleTest executable <name>_tests from a subsystem's *_test.cpp
# files and registers each of its tests with CTest.  LABELS tag the tests, so
# that scripts/test can pick a group (for example the ThreadSanitizer run).
include(GoogleTest)
find_package(GTest CONFIG REQUIRED)

function(qel_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE QelBase GTest::gmock GTest::gtest_main ${ARG_LIBRARIES})
  if(QEL_SYSTEM_HEAP)
    # Tests of the heap's own figures know that mimalloc is not serving.
    target_compile_definitions(${name}_tests PRIVATE QEL_SYSTEM_HEAP=1)
  endif()
  gtest_discover_tests(${name}_tests
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${name};${ARG_LABELS}")
endfunction()
