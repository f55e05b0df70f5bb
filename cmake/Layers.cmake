# The build keeps the layers apart. Sources include the program's headers as "folder/file.h"
# (the folder under src/). Each folder has an include root of its own that holds only that
# folder (a link to src/<folder>, so every header stays one file in the source tree); a target
# gets the root of its own folder and, through what it links, the roots of the layers it
# stands on. A header of a higher layer, or of a folder the target does not link, is not found.

# The include root that holds src/<folder> alone; its path in <out>.
function(orv_layer_root folder out)
  set(root ${CMAKE_BINARY_DIR}/layer-include/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# orv_layer(<target> [<folder>]): <target> is part of the layer <folder> (by default the folder
# of the calling CMakeLists.txt) and exports its headers to whoever links it.
function(orv_layer target)
  if(ARGC GREATER 1)
    set(folder ${ARGV1})
  else()
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  orv_layer_root(${folder} root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
