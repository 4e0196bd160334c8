# Installs the library, its public headers, the CMake package and the
# pkg-config file, and makes the installed qel tool find the library.
include(CMakePackageConfigHelpers)

# The headers are the library's two header sets and nothing else: what the
# subsystems list as public, and the detail headers those include.
install(TARGETS QelBase EXPORT QelBaseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILE_SET detail_headers DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
  # A Windows program finds its DLLs in its own folder: the prefix's bin/
  # holds, beside QelBase.dll and the tool, the DLLs of the dependencies and
  # of the compiler's runtime, so that the installed tree runs as it is.
  install(FILES $<TARGET_RUNTIME_DLLS:QelBase> ${QEL_COMPILER_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
elseif(TARGET qel)
  # The installed tool (its rule is beside the tool) finds the library from
  # its own folder, <prefix>/<bindir>/../<libdir>, wherever the prefix is and
  # without LD_LIBRARY_PATH.
  file(RELATIVE_PATH qel_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(qel PROPERTIES INSTALL_RPATH "$ORIGIN/${qel_bin_to_lib}")
endif()

install(EXPORT QelBaseTargets NAMESPACE QelBase:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelBase)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelBaseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QelBaseConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelBase)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelBaseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QelBaseConfig.cmake ${PROJECT_BINARY_DIR}/QelBaseConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelBase)

# The pkg-config file finds the prefix from its own folder,
# <prefix>/<libdir>/pkgconfig, so that an installed tree may move; how far up
# the prefix lies depends on the libdir (lib, lib64, lib/x86_64-linux-gnu).
file(RELATIVE_PATH QEL_PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QEL_PC_PREFIX_FROM_PCFILEDIR "${QEL_PC_PREFIX_FROM_PCFILEDIR}")
# Folders given as absolute paths stay as given.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QEL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QEL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/QelBase.pc.in ${PROJECT_BINARY_DIR}/QelBase.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/QelBase.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
