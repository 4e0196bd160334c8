# One version everywhere: the installed qel tool (started as installed, which
# shows that it finds the library beside it), the pkg-config file, the CMake
# package and the newest release of the change log all give the project's.
include(${CMAKE_CURRENT_LIST_DIR}/install_test_support.cmake)

run_program("${PREFIX}/bin/qel" --version)
if(NOT last_output STREQUAL "qel ${VERSION}\n")
  message(FATAL_ERROR "the installed qel says '${last_output}', not 'qel ${VERSION}'")
endif()

set(ENV{PKG_CONFIG_PATH} "${PREFIX}/lib/pkgconfig")
run(pkg-config --modversion QelBase)
if(NOT last_output STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "QelBase.pc gives the version '${last_output}', not ${VERSION}")
endif()

set(PACKAGE_FIND_VERSION ${VERSION})
include("${PREFIX}/lib/cmake/QelBase/QelBaseConfigVersion.cmake")
if(NOT PACKAGE_VERSION STREQUAL VERSION)
  message(FATAL_ERROR "the CMake package gives the version ${PACKAGE_VERSION}, not ${VERSION}")
endif()

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
if(NOT newest MATCHES "^## \\[${VERSION}\\]")
  message(FATAL_ERROR "the newest release of CHANGELOG.md is '${newest}', not ${VERSION}")
endif()
