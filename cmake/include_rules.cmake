# The include rules of the libraries under src/, run as a script:
#
#   cmake -DROOT=<checkout> -DLINKS=<links file> -P include_rules.cmake
#
# ROOT holds src/<area>/...; the links file (written when the build is
# configured, see tests/layering) sets links_<area> to the areas whose
# libraries qx_<area> links directly. A source of an area may include
# headers of its own area and of the areas it links, directly or through
# them; nothing else. On top of that the layering itself:
#   - core includes no other area;
#   - nothing but cli includes a cli header;
#   - translate (the one way from a file to a model) runs no fit: it
#     includes nothing of inference or of the areas above it.
# An include counts however it is spelled ("area/x.hpp", <area/x.hpp>,
# "../area/x.hpp"): it is judged by the file it resolves to. Every C or C++
# source and header is read, whatever its extension (.hpp, .h, .cpp, .cc,
# .ipp, .inc, ..., and their .in templates), and none may sit directly under
# src/, outside every area. Every offence is listed with its file; the
# script fails when there is any.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT LINKS)
  message(FATAL_ERROR "usage: cmake -DROOT=<checkout> -DLINKS=<links file> -P include_rules.cmake")
endif()
include("${LINKS}")
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

file(GLOB area_dirs LIST_DIRECTORIES true RELATIVE "${ROOT}/src" "${ROOT}/src/*")
set(areas "")
foreach(area IN LISTS area_dirs)
  if(IS_DIRECTORY "${ROOT}/src/${area}")
    list(APPEND areas "${area}")
  endif()
endforeach()
# Libraries that live in a folder inside another area's: name=folder.
set(nested_areas "optimize=inference/optimize")
set(nested_names "")
foreach(entry IN LISTS nested_areas)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 folder)
  if(IS_DIRECTORY "${ROOT}/src/${folder}")
    list(APPEND areas "${name}")
    list(APPEND nested_names "${name}")
    set(folder_of_${name} "${folder}")
  endif()
endforeach()
list(SORT areas)

# The area a header path such as "inference/optimize/optimizer.hpp" belongs to.
function(area_of_header header out)
  foreach(name IN LISTS nested_names)
    if(header MATCHES "^${folder_of_${name}}/")
      set(${out} "${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(REGEX REPLACE "^([a-z0-9_]+)/.*" "\\1" top "${header}")
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

# The area an include lands in, or "" outside src/: a path starting with
# "./" or "../", or a quoted one that names a file beside the includer, is
# taken from the including file's folder; anything else from src/ (the
# include root). The path is normalised first, so "model/../cli/x.hpp" is
# cli's.
function(resolve_header here header quoted out)
  if(header MATCHES "^\\.\\.?/" OR (quoted AND EXISTS "${here}/${header}"))
    set(full "${here}/${header}")
  else()
    set(full "${ROOT}/src/${header}")
  endif()
  cmake_path(NORMAL_PATH full)
  file(RELATIVE_PATH rel "${ROOT}/src" "${full}")
  if(rel MATCHES "^\\.\\./" OR NOT rel MATCHES "/")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  area_of_header("${rel}" target)
  set(${out} "${target}" PARENT_SCOPE)
endfunction()

# The areas an area may include: itself and the closure of its links.
function(reachable area out)
  set(seen "${area}")
  set(todo "${area}")
  while(todo)
    list(POP_FRONT todo next)
    foreach(dep IN LISTS links_${next})
      if(NOT dep IN_LIST seen)
        list(APPEND seen "${dep}")
        list(APPEND todo "${dep}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# The files an area's folder holds that the compiler reads: C and C++
# sources and headers of any common extension, and templates of them that
# the build configures (x.hpp.in).
set(source_pattern "\\.(c|cc|cpp|cxx|c\\+\\+|h|hh|hpp|hxx|h\\+\\+|ipp|inl|inc|tcc|tpp)(\\.in)?$")

# What translate may never include, whatever it links.
set(above_translate inference unbinned fidelity viz viz_render pipeline regulatory hepdata combination_studies
                    combination timeseries survival cli)

set(offences "")
foreach(area IN LISTS areas)
  if(NOT DEFINED links_${area})
    list(APPEND offences "src/${area}: no library qx_${area} is known to the build")
    continue()
  endif()
  reachable("${area}" allowed)
  if(area IN_LIST nested_names)
    set(folder "${folder_of_${area}}")
  else()
    set(folder "${area}")
  endif()
  file(GLOB_RECURSE sources "${ROOT}/src/${folder}/*")
  list(FILTER sources INCLUDE REGEX "${source_pattern}")
  # A nested library's sources are checked as its own area's.
  foreach(name IN LISTS nested_names)
    if(NOT name STREQUAL area AND folder_of_${name} MATCHES "^${folder}/")
      list(FILTER sources EXCLUDE REGEX "^${ROOT}/src/${folder_of_${name}}/")
    endif()
  endforeach()
  list(SORT sources)
  foreach(path IN LISTS sources)
    # Every spelling counts: "area/x.hpp", <area/x.hpp>, and paths written
    # relative to the including file ("../area/x.hpp") or resolving beside
    # it. Each is resolved as the compiler would and judged by where it lands.
    file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    file(RELATIVE_PATH shown "${ROOT}" "${path}")
    get_filename_component(here "${path}" DIRECTORY)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*(<([^>]*)>|\"([^\"]*)\")")
        continue()
      endif()
      set(written "${CMAKE_MATCH_1}")
      if(CMAKE_MATCH_3)
        set(header "${CMAKE_MATCH_3}")
        set(quoted TRUE)
      else()
        set(header "${CMAKE_MATCH_2}")
        set(quoted FALSE)
      endif()
      resolve_header("${here}" "${header}" ${quoted} target)
      if(NOT target OR NOT target IN_LIST areas OR target STREQUAL area)
        continue()
      endif()
      set(rule "")
      if(area STREQUAL "core")
        set(rule "core includes no other area")
      elseif(target STREQUAL "cli")
        set(rule "nothing below cli includes a cli header")
      elseif(area STREQUAL "translate" AND target IN_LIST above_translate)
        set(rule "translate runs no fit and includes nothing above it")
      elseif(NOT target IN_LIST allowed)
        set(rule "qx_${area} does not link qx_${target}")
      endif()
      if(rule)
        list(APPEND offences "${shown} includes ${written}: ${rule}")
      endif()
    endforeach()
  endforeach()
endforeach()

# No source or header outside an area: one directly under src/ would belong
# to no library and be judged by no rule.
file(GLOB loose LIST_DIRECTORIES false "${ROOT}/src/*")
list(FILTER loose INCLUDE REGEX "${source_pattern}")
list(SORT loose)
foreach(path IN LISTS loose)
  file(RELATIVE_PATH shown "${ROOT}" "${path}")
  list(APPEND offences "${shown}: a source or header outside every area (each lives in its area's folder)")
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "include rules broken:\n  ${text}")
endif()
