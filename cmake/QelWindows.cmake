# How the Windows build lays out its programs and runs them.
#
# Programs and the DLLs they link land in one folder, bin/, with the DLLs of
# the dependencies and of the compiler's runtime copied beside them: Windows
# finds a program's DLLs in the program's own folder, so every program of
# the build starts as it would from an installed tree, without PATH. Plugin
# modules and the test libraries that must stay out of that search keep
# folders of their own.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The runtime DLLs of MinGW-w64 GCC that every module of the build links.
set(QEL_COMPILER_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE location OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${location}" AND EXISTS "${location}")
    list(APPEND QEL_COMPILER_RUNTIME_DLLS "${location}")
  endif()
endforeach()

# qel_copy_runtime_dlls(<target>): copies the DLLs <target> needs at run time
# (its imported dependencies' and the compiler's) beside it after each link.
function(qel_copy_runtime_dlls target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      $<TARGET_RUNTIME_DLLS:${target}> ${QEL_COMPILER_RUNTIME_DLLS} $<TARGET_FILE_DIR:${target}>
    COMMAND_EXPAND_LISTS
    VERBATIM)
endfunction()

# Built on another system, the programs run under Wine, in a Wine prefix
# inside the build folder, without Wine's diagnostics: CTest, the test
# discovery after each link and the tests' own child processes all use it.
# The prefix is made here, once, so that programs started in parallel never
# race to create it.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(QEL_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${QEL_WINE_PREFIX} WINEDEBUG=-all ${wine})
  if(NOT EXISTS ${QEL_WINE_PREFIX}/system.reg)
    message(STATUS "Creating the Wine prefix ${QEL_WINE_PREFIX}")
    execute_process(COMMAND env WINEPREFIX=${QEL_WINE_PREFIX} WINEDEBUG=-all ${wine} wineboot --init
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND env WINEPREFIX=${QEL_WINE_PREFIX} wineserver --wait OUTPUT_QUIET ERROR_QUIET)
    if(NOT EXISTS ${QEL_WINE_PREFIX}/system.reg)
      message(FATAL_ERROR "Wine could not create its prefix ${QEL_WINE_PREFIX} (wineboot: ${result})")
    endif()
  endif()
  # A program that dies of an unhandled exception ends with the exception's
  # code, as on Windows without a debugger, instead of starting Wine's
  # debugger (which Wine does whatever the program's error mode): no
  # debugger is named for it.
  set(no_debugger ${QEL_WINE_PREFIX}/qel-no-debugger.stamp)
  if(NOT EXISTS ${no_debugger})
    execute_process(COMMAND env WINEPREFIX=${QEL_WINE_PREFIX} WINEDEBUG=-all ${wine} reg add
        "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug" /v Debugger /d "" /f
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND env WINEPREFIX=${QEL_WINE_PREFIX} wineserver --wait OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Wine could not name no debugger in its prefix ${QEL_WINE_PREFIX} (reg: ${result})")
    endif()
    file(TOUCH ${no_debugger})
  endif()
endif()
