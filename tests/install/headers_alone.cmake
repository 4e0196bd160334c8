# Every installed header compiles alone under GCC and under Clang, and the
# umbrella header qel/qel.h reaches every one of them (a header that only
# forwards to the new path of a header that moved, through that path), but
# for those that bring the logging back end's headers.
include(${CMAKE_CURRENT_LIST_DIR}/install_test_support.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(compiler IN ITEMS g++ clang++)
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/install/headers_alone" -B "${WORK_DIR}/${compiler}" -G "${GENERATOR}"
      -DCMAKE_PREFIX_PATH=${PREFIX} -DQEL_INCLUDE_DIR=${PREFIX}/include -DCMAKE_CXX_COMPILER=${compiler})
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/${compiler}" --parallel 6)
endforeach()

# The headers that the umbrella brings in, as the compiler lists them.
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/lib/pkgconfig")
run(pkg-config --cflags QelBase)
separate_arguments(flags UNIX_COMMAND "${last_output}")
file(WRITE "${WORK_DIR}/umbrella.cpp" "#include <qel/qel.h>\n")
run(${CXX_COMPILER} -std=c++23 ${flags} -M "${WORK_DIR}/umbrella.cpp")
string(REGEX REPLACE "[ \\\n]+" " " reached "${last_output} ")
# The umbrella keeps the logging back end out.
if(reached MATCHES "/spdlog/")
  message(FATAL_ERROR "qel/qel.h brings the headers of spdlog")
endif()
# A header at the path a header had before it moved holds nothing but the
# include of its new path: it is reached when that is.
function(forwarded_header header result)
  file(STRINGS "${PREFIX}/include/${header}" lines)
  list(FILTER lines EXCLUDE REGEX "^(//.*|#pragma once|[ \t]*)$")
  list(LENGTH lines count)
  if(count EQUAL 1 AND lines MATCHES "^#include [<\"](qel/[^>\"]+)[>\"]$")
    set(${result} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()
# A header that brings the logging back end's own headers is for code that
# uses spdlog directly, which includes it by name: the umbrella leaves it out.
function(exposes_backend header result)
  file(STRINGS "${PREFIX}/include/${header}" includes REGEX "^#include <spdlog/")
  if(includes)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
file(GLOB_RECURSE headers RELATIVE "${PREFIX}/include" "${PREFIX}/include/qel/*.h")
foreach(header IN LISTS headers)
  forwarded_header("${header}" target)
  if(target)
    set(header "${target}")
  endif()
  exposes_backend("${header}" backend)
  if(backend)
    continue()
  endif()
  if(NOT header STREQUAL "qel/qel.h" AND NOT reached MATCHES "/include/${header}( |$)")
    message(FATAL_ERROR "qel/qel.h does not include the installed header ${header}")
  endif()
endforeach()
