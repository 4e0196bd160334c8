# qel_add_test_suite(<name> SOURCES <files...> [LIBRARIES <targets...>] [LABELS <label>])
#
# Builds one GoogleTest executable <name>_tests from a subsystem's *_test.cpp
# files and registers each of its tests with CTest. LABELS tags the tests, so
# that scripts/test can pick a group (tsan: the ThreadSanitizer run).
include(GoogleTest)
find_package(GTest CONFIG REQUIRED)

function(qel_add_test_suite name)
  cmake_parse_arguments(ARG "" "LABELS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE QelBase qel_test_support GTest::gmock GTest::gtest_main ${ARG_LIBRARIES})
  if(QEL_SYSTEM_HEAP)
    # Tests of the heap's own figures know that mimalloc is not serving.
    target_compile_definitions(${name}_tests PRIVATE QEL_SYSTEM_HEAP=1)
  endif()
  # Suites labelled tsan also run under ThreadSanitizer (preset tsan). The
  # discovery script of this CMake writes a list-valued LABELS out unquoted,
  # so a test carries one label: the one asked for, or the suite's name
  # (the test names start with "<name>." either way).
  if(ARG_LABELS)
    set(label ${ARG_LABELS})
    set_property(GLOBAL APPEND PROPERTY QEL_SUITES_LABELLED_${label} ${name}_tests)
  else()
    set(label ${name})
  endif()
  gtest_discover_tests(${name}_tests
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${label})
endfunction()

# qel_add_label_target(<label>): a target <label>_suites that builds just the
# suites carrying that label (the ThreadSanitizer run needs no other).
function(qel_add_label_target label)
  get_property(suites GLOBAL PROPERTY QEL_SUITES_LABELLED_${label})
  add_custom_target(${label}_suites)
  if(suites)
    add_dependencies(${label}_suites ${suites})
  endif()
endfunction()
