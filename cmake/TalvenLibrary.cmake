# talven_library(<name> <folder> [DEPS ...]) builds one static library per subsystem folder from
# every source directly inside that folder and its sub-folders. DEPS may name only libraries below
# this one (talven_check_layering in cmake/TalvenLayering.cmake enforces it).
set(TALVEN_WARNINGS -Wall -Wextra)

function(talven_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TALVEN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES TALVEN_FOLDER ${folder})
endfunction()
