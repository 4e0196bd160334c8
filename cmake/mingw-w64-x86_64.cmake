# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC (POSIX
# threads, SEH unwinding). Programs built with it run under Wine; CTest and
# gtest_discover_tests start them through the emulator below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# The dependencies that scripts/install-windows-deps builds, after the
# prefixes a project gives itself (an installed QelBase, say).
if(DEFINED ENV{QEL_WINDOWS_DEPS})
  set(QEL_WINDOWS_DEPS $ENV{QEL_WINDOWS_DEPS})
else()
  set(QEL_WINDOWS_DEPS $ENV{HOME}/.cache/qelbase/mingw-deps)
endif()
# (list(FIND), not IN_LIST: projects that ask for an older CMake read this too.)
list(FIND CMAKE_PREFIX_PATH "${QEL_WINDOWS_DEPS}" found)
if(found EQUAL -1)
  list(APPEND CMAKE_PREFIX_PATH ${QEL_WINDOWS_DEPS})
endif()

# Libraries are found in the MinGW sysroot and in the prefixes given with
# CMAKE_PREFIX_PATH (where scripts/install-windows-deps put the dependencies).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEL_WINE NAMES wine wine64)
if(QEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_WINE})
endif()
