# qel_add_subsystem(<folder> [DEPENDS <folder>...] [LIBRARIES <targets>...] SOURCES <files...>)
#
# The library's code in one folder under qel/ ("memory", "io/text"),
# compiled once into the OBJECT library qel_<folder> (qel_memory,
# qel_io_text). libQelBase is made of these objects, and so is the static
# archive qel_white_box that white-box test suites link instead of the
# shared library, to reach what it does not export.
#
# DEPENDS names the subsystems whose headers this one includes, the ones
# below it. scripts/check-layering reads these calls and fails on an include
# of any subsystem that is not below (directly or through another one).
# LIBRARIES are the third-party targets that the sources use.
function(qel_add_subsystem folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBRARIES;SOURCES" ${ARGN})
  string(MAKE_C_IDENTIFIER "qel_${folder}" target)
  add_library(${target} OBJECT ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE QEL_BUILDING_LIBRARY $<$<BOOL:${QEL_SYSTEM_HEAP}>:QEL_SYSTEM_HEAP=1>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  foreach(dependency IN LISTS ARG_DEPENDS)
    string(MAKE_C_IDENTIFIER "qel_${dependency}" dependency_target)
    target_link_libraries(${target} PUBLIC ${dependency_target})
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_LIBRARIES})
  qel_library_options(${target})
  # Only the objects of object libraries linked directly are linked in.
  target_link_libraries(QelBase PRIVATE ${target})
  if(TARGET qel_white_box)
    target_link_libraries(qel_white_box PUBLIC ${target})
  endif()
endfunction()
