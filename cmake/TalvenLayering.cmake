# The engine's libraries are layered: each links only libraries below it, and a source includes
# headers only from its own library and the libraries it links, directly or through them. A cycle
# would make the static libraries order-dependent at link time and lets any change ripple through
# every layer, so configuring stops when one appears.

# talven_find_cycle(<out> <node>...): the edges of node N are the list in the variable
# talven_edges_<N>. Sets <out> to the first cycle found, written "a -> b -> a", or to "" when the
# graph has none.
function(talven_find_cycle out)
  set(done "")
  foreach(start IN LISTS ARGN)
    if(start IN_LIST done)
      continue()
    endif()
    # Depth-first walk with an explicit stack: the nodes on the current path and, for each, the
    # index of the next edge to follow.
    set(path ${start})
    set(positions 0)
    while(path)
      list(GET path -1 node)
      list(GET positions -1 position)
      list(LENGTH talven_edges_${node} count)
      if(position LESS count)
        list(GET talven_edges_${node} ${position} next)
        list(POP_BACK positions)
        math(EXPR position "${position} + 1")
        list(APPEND positions ${position})
        if(next IN_LIST path)
          list(FIND path ${next} first)
          list(SUBLIST path ${first} -1 cycle)
          list(APPEND cycle ${next})
          list(JOIN cycle " -> " text)
          set(${out} "${text}" PARENT_SCOPE)
          return()
        elseif(NOT next IN_LIST done)
          list(APPEND path ${next})
          list(APPEND positions 0)
        endif()
      else()
        list(POP_BACK path)
        list(POP_BACK positions)
        list(APPEND done ${node})
      endif()
    endwhile()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# talven_reachable(<out> <node>): every node reachable from <node> over talven_edges_*, itself
# excluded unless it lies on a cycle.
function(talven_reachable out node)
  set(seen "")
  set(pending ${talven_edges_${node}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST seen)
      list(APPEND seen ${next})
      list(APPEND pending ${talven_edges_${next}})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# talven_check_layering(<directory>): for the talven_* static libraries defined in <directory>,
# stops the configuration when their LINK_LIBRARIES form a cycle, or when a source of one includes
# a header of another library ("render/Material.h") that it does not link. Run it once every link
# is known: deferred to the end of the top-level directory, since any directory may add links to
# a library. A library's folder is its TALVEN_FOLDER property (set by talven_library).
function(talven_check_layering directory)
  get_directory_property(targets DIRECTORY ${directory} BUILDSYSTEM_TARGETS)
  set(libraries "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^talven_" AND type STREQUAL "STATIC_LIBRARY")
      list(APPEND libraries ${target})
    endif()
  endforeach()

  foreach(library IN LISTS libraries)
    get_target_property(links ${library} LINK_LIBRARIES)
    set(talven_edges_${library} "")
    foreach(link IN LISTS links)
      if(link IN_LIST libraries)
        list(APPEND talven_edges_${library} ${link})
      endif()
    endforeach()
  endforeach()
  talven_find_cycle(cycle ${libraries})
  if(cycle)
    message(FATAL_ERROR "Library dependency cycle: ${cycle}\n"
            "Each library may link only libraries below it; let the lower library own an interface "
            "that the upper one implements instead of linking back.")
  endif()

  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} TALVEN_FOLDER)
    if(folder)
      set(library_of_${folder} ${library})
    endif()
  endforeach()
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} TALVEN_FOLDER)
    if(NOT folder)
      continue()
    endif()
    talven_reachable(reachable ${library})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp
         ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z0-9_]+/")
      foreach(include IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([A-Za-z0-9_]+)/([^\"]*)\".*$" "\\1;\\1/\\2" parts "${include}")
        list(GET parts 0 included_folder)
        list(GET parts 1 header)
        set(owner "${library_of_${included_folder}}")
        if(owner AND NOT owner STREQUAL library AND NOT owner IN_LIST reachable)
          file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${file})
          message(FATAL_ERROR "${where} includes ${header} of ${owner}, which ${library} does not link.\n"
                  "Link it if it lies below ${library}; otherwise let ${library} own an interface that "
                  "${owner} implements.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
