# How the layers see each other. A layer's headers are reached as "<layer>/<header>.h" through an
# include root of its own in the build tree, a folder that holds that layer alone; a target
# gets the root only by linking the layer's target. A layer that includes a higher layer's
# header, or one it does not link, fails to compile.

set(CORVANE_INCLUDE_ROOTS "${CMAKE_BINARY_DIR}/include")

function(corvane_link_once link target)
  if(NOT IS_SYMLINK "${link}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  endif()
endfunction()

# Gives `target` the include root of the layer `layer` (src/<layer>); with HEADERS, a root that
# holds only those headers of it (a narrow interface that a lower layer may see).
#   corvane_layer_headers(<target> <layer> [HEADERS <header>...])
function(corvane_layer_headers target layer)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  if(ARG_HEADERS)
    set(root "${CORVANE_INCLUDE_ROOTS}/${target}")
    foreach(header ${ARG_HEADERS})
      corvane_link_once("${root}/${layer}/${header}" "${CMAKE_SOURCE_DIR}/src/${layer}/${header}")
    endforeach()
  else()
    set(root "${CORVANE_INCLUDE_ROOTS}/${layer}")
    corvane_link_once("${root}/${layer}" "${CMAKE_SOURCE_DIR}/src/${layer}")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
