# What the install tests share: running a step that must succeed, running
# a program built for the installed package, and building a program through
# pkg-config alone.

# run(<command...>): runs the command, fails the test with its output when it
# fails, and leaves its standard output in `last_output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# run_program(<program> [ARGUMENTS...]): runs the program as run() does; a
# Windows program built on another system runs under Wine, which finds the
# DLLs of the prefix on WINEPATH (a Windows path: Wine's drive Z: is the
# host's root).
function(run_program program)
  if(WINE)
    set(ENV{WINEPREFIX} "${WINE_PREFIX}")
    set(ENV{WINEDEBUG} -all)
    string(REPLACE "/" "\\" bin "Z:${PREFIX}/bin")
    set(ENV{WINEPATH} "${bin}")
    run(${WINE} "${program}${EXECUTABLE_SUFFIX}" ${ARGN})
  else()
    run("${program}${EXECUTABLE_SUFFIX}" ${ARGN})
  endif()
  set(last_output "${last_output}" PARENT_SCOPE)
endfunction()

# build_with_pkg_config(<pkgconfig folder> <source> <program>): compiles and
# links <source> with nothing but what `pkg-config --cflags --libs QelBase`
# says, and the C++ standard the program chooses for itself. The program
# runs without LD_LIBRARY_PATH: it records the .pc file's libdir as its run
# path. Every folder the .pc file names must exist.
function(build_with_pkg_config pkgconfig_dir source program)
  set(ENV{PKG_CONFIG_PATH} "${pkgconfig_dir}")
  run(pkg-config --cflags --libs QelBase)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-[IL](.*)$")
      if(NOT IS_DIRECTORY "${CMAKE_MATCH_1}")
        message(FATAL_ERROR "QelBase.pc names a folder that does not exist: ${flag}")
      endif()
    endif()
  endforeach()
  run(pkg-config --variable=libdir QelBase)
  string(STRIP "${last_output}" libdir)
  separate_arguments(extra_flags UNIX_COMMAND "${CXX_FLAGS}")
  run(${CXX_COMPILER} ${extra_flags} -std=c++23 -Wall -Wextra -Werror "${source}" -o "${program}"
      ${flags} "-Wl,-rpath,${libdir}")
endfunction()

unset(ENV{LD_LIBRARY_PATH})
