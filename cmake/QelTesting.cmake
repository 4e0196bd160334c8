# qel_add_test_suite(<name> [WHITE_BOX] SOURCES <files...> [LIBRARIES <targets...>] [LABELS <label>])
#
# Builds one GoogleTest executable <name>_tests from a subsystem's *_test.cpp
# files and registers each of its tests with CTest. LABELS tags the tests, so
# that scripts/test can pick a group (tsan: the ThreadSanitizer run).
# WHITE_BOX links the library's objects (qel_white_box) instead of the shared
# library, for tests of what it does not export.
# qel_add_slow_label below tags single tests besides.
include(GoogleTest)
find_package(GTest CONFIG REQUIRED)

function(qel_add_test_suite name)
  cmake_parse_arguments(ARG "WHITE_BOX" "LABELS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  if(ARG_WHITE_BOX)
    set(library qel_white_box)
    if(WIN32)
      # The suite holds the library's objects itself: it takes their
      # declarations as the library's own, not as imports from QelBase.dll.
      target_compile_definitions(${name}_tests PRIVATE QEL_BUILDING_LIBRARY)
    endif()
  else()
    set(library QelBase)
  endif()
  target_link_libraries(${name}_tests PRIVATE ${library} qel_test_support GTest::gmock GTest::gtest_main ${ARG_LIBRARIES})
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
  set_property(GLOBAL PROPERTY QEL_SUITE_LABEL_${name} ${label})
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

# qel_add_slow_label(<suite> <test>...): adds the label slow to the named
# tests of a suite ("TestSuite.TestName", as GoogleTest names them), which
# keep their suite's label too; scripts/test --quick leaves them out. A name
# that the built suite does not have becomes a test that fails.
function(qel_add_slow_label suite)
  get_property(label GLOBAL PROPERTY QEL_SUITE_LABEL_${suite})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${suite}_slow_label.cmake")
  set(content "")
  foreach(test IN LISTS ARGN)
    set(name "[==[${suite}.${test}]==]")
    string(APPEND content
      "list(FIND ${suite}_tests_TESTS ${name} found)\n"
      "if(found EQUAL -1 AND DEFINED ${suite}_tests_TESTS)\n"
      "  add_test([==[${suite}.${test} is no test to label slow]==] \"${CMAKE_COMMAND}\" -E false)\n"
      "else()\n"
      "  set_tests_properties(${name} PROPERTIES LABELS [==[${label};slow]==])\n"
      "endif()\n")
  endforeach()
  file(WRITE "${script}" "${content}")
  # After the include file of the suite's discovered tests, which defines them.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
