# A project that sets no C++ standard of its own finds the installed package
# with find_package(QelBase CONFIG), builds against it and runs.
include(${CMAKE_CURRENT_LIST_DIR}/install_test_support.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/install/consumer" -B "${WORK_DIR}" -G "${GENERATOR}" ${toolchain}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DQEL_EXPECTED_VERSION=${VERSION})
run(${CMAKE_COMMAND} --build "${WORK_DIR}")
run_program("${WORK_DIR}/qel_consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "unexpected consumer output: ${last_output}")
endif()
