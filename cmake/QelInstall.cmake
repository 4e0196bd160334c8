# Installs the library, its public headers, the CMake package and the
# pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS QelBase EXPORT QelBaseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Public headers only: the operating-system layer and *_internal.h headers
# stay private (qel/platform/windows/ is public API despite its folder).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/qel/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qel
  FILES_MATCHING PATTERN "*.h"
  PATTERN "*_internal.h" EXCLUDE
  PATTERN "linux" EXCLUDE
  REGEX "/platform/[^/]+\\.h$" EXCLUDE)

install(EXPORT QelBaseTargets NAMESPACE QelBase:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelBase)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelBaseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QelBaseConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelBase)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelBaseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelBaseConfig.cmake ${PROJECT_BINARY_DIR}/QelBaseConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelBase)

configure_file(${PROJECT_SOURCE_DIR}/cmake/QelBase.pc.in ${PROJECT_BINARY_DIR}/QelBase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/QelBase.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
