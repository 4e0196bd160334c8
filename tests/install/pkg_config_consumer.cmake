# The consumer program built through pkg-config alone, against the installed
# prefix, and run. The flags leave the C++ standard to the program: Clang 14,
# which spells it c++2b, compiles with them too.
include(${CMAKE_CURRENT_LIST_DIR}/install_test_support.cmake)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(consumer "${SOURCE_DIR}/tests/install/consumer/main.cpp")
build_with_pkg_config("${PREFIX}/lib/pkgconfig" "${consumer}" "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "unexpected consumer output: ${last_output}")
endif()

run(pkg-config --cflags QelBase)
separate_arguments(cflags UNIX_COMMAND "${last_output}")
run(clang++ -std=c++2b -Wall -Wextra -Werror ${cflags} -c "${consumer}" -o "${WORK_DIR}/consumer_clang.o")
