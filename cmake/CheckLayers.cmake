# Checks that every include in the source tree follows the layer order:
#   platform <- services/api <- services <- services/account <- upload <- captureone <- root <- screens <- app
# A file may include files of its own layer and of the layers before it, never
# one after it. The composition root (root/) creates every service, so it sits
# above the whole core and below the GUI; screens never reach the application.
# Includes that name no layer (Qt, generated headers) are not checked.
#
#   cmake -DSOURCE_DIR=<folder with the layers> -P CheckLayers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Give the source folder: -DSOURCE_DIR=<path>")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Longest prefixes first, so that services/api/ is not taken for services/.
set(layer_prefixes services/account/ services/api/ captureone/ platform/ services/ screens/ upload/ root/ app/)
set(rank_platform 0)
set(rank_services/api 1)
set(rank_services 2)
set(rank_services/account 3)
set(rank_upload 4)
set(rank_captureone 5)
set(rank_root 6)
set(rank_screens 7)
set(rank_app 8)

function(layer_of path out_layer)
  set(${out_layer} "" PARENT_SCOPE)
  foreach(prefix ${layer_prefixes})
    string(LENGTH "${prefix}" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL prefix)
      string(REGEX REPLACE "/$" "" layer "${prefix}")
      set(${out_layer} "${layer}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT sources)
set(violations 0)
foreach(source ${sources})
  layer_of("${source}" from)
  if(from STREQUAL "")
    continue()
  endif()
  set(limit ${rank_${from}})
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX MATCH "\"([^\"]+)\"" quoted "${line}")
    set(target "${CMAKE_MATCH_1}")
    layer_of("${target}" to)
    if(to STREQUAL "")
      continue()
    endif()
    if(rank_${to} GREATER limit)
      message("${source}: #include \"${target}\": ${from} may not depend on ${to}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the layer order")
endif()
message("Every include follows the layer order")
