# The layout of a Debian package: the library configured for the prefix /usr
# with the multiarch libdir, installed into a staging folder by DESTDIR. The
# pkg-config file and the tool work from the staged tree: a program builds
# through pkg-config and runs, and the staged qel starts.
include(${CMAKE_CURRENT_LIST_DIR}/install_test_support.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
set(build "${WORK_DIR}/build")
set(stage "${WORK_DIR}/stage")
set(libdir lib/x86_64-linux-gnu)

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DQEL_SYSTEM_HEAP=${SYSTEM_HEAP} -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_EXAMPLES=OFF
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=${libdir})
run(${CMAKE_COMMAND} --build "${build}" --parallel 6)
run(${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install "${build}")

foreach(installed usr/bin/qel usr/include/qel/qel.h usr/${libdir}/libQelBase.so usr/${libdir}/pkgconfig/QelBase.pc)
  if(NOT EXISTS "${stage}/${installed}")
    message(FATAL_ERROR "not staged: ${installed}")
  endif()
endforeach()

build_with_pkg_config("${stage}/usr/${libdir}/pkgconfig" "${SOURCE_DIR}/tests/install/consumer/main.cpp" "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "unexpected consumer output: ${last_output}")
endif()

run("${stage}/usr/bin/qel" --version)
if(NOT last_output STREQUAL "qel ${VERSION}\n")
  message(FATAL_ERROR "the staged qel says '${last_output}', not 'qel ${VERSION}'")
endif()
