# Fails when a file of src/ includes a header of a layer its own layer may not use, or a header
# that lies in another folder's detail/ folder.
# Run as: cmake -DSRC=<src dir> -DSTAMP=<file> -DLAYERS=db,core,... -DUSES_<layer>=db,... -P check_layers.cmake
# The top-level CMakeLists.txt holds the layers and passes them in (lists with commas).
#
# Every #include of every file below a layer's folder is resolved as the compiler may find it:
# a quoted name beside the including file first, then (quoted or in angle brackets) from src/,
# the folder the layers' include path names. "../flow/engine.h" and "db/../flow/engine.h" are
# therefore the flow layer's header, whatever spelling reaches it.
#
# A folder's detail/ holds what is internal to that folder: src/sync/pull/detail/apply.h may be
# included from src/sync/pull/ and everything below it, and from nowhere else, not even from
# src/sync/ or from a layer that may use sync.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" LAYERS "${LAYERS}")
cmake_path(NORMAL_PATH SRC OUTPUT_VARIABLE src_dir)
string(REGEX REPLACE "/$" "" src_dir "${src_dir}")

# The layer a normalised absolute path lies in, or "" outside src/'s layers.
function(layer_of path out)
  set(${out} "" PARENT_SCOPE)
  string(LENGTH "${src_dir}/" prefix_length)
  string(SUBSTRING "${path}" 0 ${prefix_length} prefix)
  if(NOT prefix STREQUAL "${src_dir}/")
    return()
  endif()
  string(SUBSTRING "${path}" ${prefix_length} -1 rest)
  string(REGEX MATCH "^[^/]+/" first "${rest}")
  string(REGEX REPLACE "/$" "" first "${first}")
  if(first IN_LIST LAYERS)
    set(${out} "${first}" PARENT_SCOPE)
  endif()
endfunction()

# The folder whose detail/ holds the path (the innermost one), or "" when none does.
function(detail_owner_of path out)
  set(${out} "" PARENT_SCOPE)
  string(FIND "${path}" "/detail/" at REVERSE)
  if(at GREATER_EQUAL 0)
    string(SUBSTRING "${path}" 0 ${at} owner)
    set(${out} "${owner}" PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
foreach(layer IN LISTS LAYERS)
  string(REPLACE "," ";" uses "${USES_${layer}}")
  set(allowed ${layer} ${uses})
  file(GLOB_RECURSE files "${src_dir}/${layer}/*")
  foreach(f IN LISTS files)
    get_filename_component(here "${f}" DIRECTORY)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]" found "${line}")
      if(NOT found)
        continue()
      endif()
      set(quote "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      # Where the compiler takes it from: beside the file (quoted names only), else from src/.
      set(target "")
      set(candidates "${src_dir}/${name}")
      if(quote STREQUAL "\"")
        list(PREPEND candidates "${here}/${name}")
      endif()
      foreach(candidate IN LISTS candidates)
        cmake_path(NORMAL_PATH candidate OUTPUT_VARIABLE normal)
        if(EXISTS "${normal}")
          set(target "${normal}")
          break()
        endif()
      endforeach()
      if(NOT target)
        # Not there (yet): held to the layer its first folder names, as written from src/.
        list(GET candidates -1 last)
        cmake_path(NORMAL_PATH last OUTPUT_VARIABLE target)
      endif()
      file(RELATIVE_PATH rel "${src_dir}" "${f}")
      layer_of("${target}" used)
      if(NOT used)
        continue()
      endif()
      if(NOT used IN_LIST allowed)
        string(APPEND failures "  ${rel}: ${line} (${layer} may use: ${uses})\n")
      endif()
      detail_owner_of("${target}" owner)
      string(FIND "${f}" "${owner}/" inside)
      if(owner AND NOT inside EQUAL 0)
        file(RELATIVE_PATH owner_rel "${src_dir}" "${owner}")
        string(APPEND failures "  ${rel}: ${line} (internal to ${owner_rel}/)\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  file(REMOVE "${STAMP}")
  message(FATAL_ERROR "Includes against the layers (CMakeLists.txt, src/README.md):\n${failures}")
endif()
file(WRITE "${STAMP}" "ok\n")
