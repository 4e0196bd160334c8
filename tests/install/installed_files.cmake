# What the install put into the prefix: the package files, and among the
# headers no test support, no internal header and no operating-system layer.
set(platform_files "")
if(EXECUTABLE_SUFFIX STREQUAL ".exe")
  # The DLL beside the programs, with those it needs; its import library
  # with the others.
  set(platform_files bin/QelBase.dll bin/libspdlog.dll bin/libstdc++-6.dll lib/libQelBase.dll.a)
endif()
foreach(installed bin/qel${EXECUTABLE_SUFFIX} ${platform_files} include/qel/qel.h lib/cmake/QelBase/QelBaseConfig.cmake lib/pkgconfig/QelBase.pc
                  share/doc/QelBase/LICENSE share/doc/QelBase/CHANGELOG.md)
  if(NOT EXISTS "${PREFIX}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(GLOB_RECURSE installed_files RELATIVE "${PREFIX}/include" "${PREFIX}/include/*")
foreach(file IN LISTS installed_files)
  if(NOT file MATCHES "^qel/.*\\.h$")
    message(FATAL_ERROR "not a header of the library: include/${file}")
  endif()
  if(file MATCHES "_test_support\\.h$|_internal\\.h$|/test_|/linux/")
    message(FATAL_ERROR "a header that is not public was installed: include/${file}")
  endif()
  if(file MATCHES "^qel/platform/" AND NOT file MATCHES "^qel/platform/windows/")
    message(FATAL_ERROR "an operating-system header was installed: include/${file}")
  endif()
endforeach()
