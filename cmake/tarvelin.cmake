# Helpers shared by the areas' CMakeLists.

# Adds every immediate subdirectory of DIR that holds a CMakeLists.txt, in a
# fixed order, so that a new area needs no edit of the top-level file.
function(tarvelin_add_subdirectories dir)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
       "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt")
      add_subdirectory("${dir}/${child}")
    endif()
  endforeach()
endfunction()

# tarvelin_library(NAME qx_core DEPS ... [EXCLUDE regex] [OWN_PCH]) : a static
# library of every .cpp under the current directory (but those whose path
# matches EXCLUDE). Headers sit beside the sources and are included as
# "core/json/reader.hpp" etc. relative to src/. OWN_PCH: the library's
# compile options differ from the other libraries' in a way the compiler
# checks (a macro defined by a flag), so it precompiles its standard headers
# itself instead of reading the shared precompiled header.
function(tarvelin_library)
  cmake_parse_arguments(ARG "OWN_PCH" "NAME;EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    # An area that has no sources yet still gives a library to link against.
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/empty_area.cpp" "")
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/empty_area.cpp")
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_OWN_PCH AND TARVELIN_PCH)
    target_precompile_headers(${ARG_NAME} PRIVATE ${TARVELIN_LIBRARY_PRECOMPILED_HEADERS})
    tarvelin_pch_warnings(${ARG_NAME})
  else()
    tarvelin_precompile_library_headers(${ARG_NAME})
  endif()
  tarvelin_unity_build(${ARG_NAME} BATCH ${TARVELIN_LIBRARY_UNITY_BATCH})
endfunction()

# A precompiled header carries the paths of the checkout it was made in, so a
# compiler cache shared between checkouts would miss every source that uses
# one in a fresh clone. Where the cache is in use the libraries and test
# programs therefore read their headers per source (and hit the cache); where
# it is not (no ccache, or CCACHE_DISABLE set when configuring) they
# precompile them.
if(CCACHE_PROGRAM AND NOT "$ENV{CCACHE_DISABLE}")
  set(tarvelin_pch_default OFF)
else()
  set(tarvelin_pch_default ON)
endif()
option(TARVELIN_PCH "Libraries precompile the standard headers most of their sources read" ${tarvelin_pch_default})

# The standard headers most library sources read, which are a good part of
# each source's compile time.
set(TARVELIN_LIBRARY_PRECOMPILED_HEADERS
    <algorithm> <any> <array> <chrono> <cmath> <cstdint> <cstdlib> <expected> <filesystem> <functional> <iomanip>
    <locale> <map> <memory> <optional> <span> <sstream> <string> <string_view> <system_error> <unordered_map>
    <utility> <variant> <vector>)

# tarvelin_shared_pch(NAME HEADERS header... [OPTIONS option...] [LIBRARIES target...]) :
# a target that precompiles the headers, with the project's compile options
# and the ones given, for other targets compiled with the same options to
# reuse (tarvelin_reuse_pch). A precompiled header serves every source
# compiled with the options it was made with, whichever target the source
# belongs to, so the libraries share one and the test programs share one or
# two, instead of each making its own (several seconds each).
function(tarvelin_shared_pch name)
  cmake_parse_arguments(ARG "" "" "HEADERS;OPTIONS;LIBRARIES" ${ARGN})
  if(TARGET ${name})
    return()
  endif()
  # Written only when missing, so that configuring again rebuilds nothing.
  set(source "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "")
  add_library(${name} OBJECT "${source}")
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  tarvelin_pch_warnings(${name})
endfunction()

# tarvelin_reuse_pch(TARGET NAME) : compiles TARGET's sources with the
# precompiled header of the shared target NAME (tarvelin_shared_pch).
function(tarvelin_reuse_pch target name)
  target_precompile_headers(${target} REUSE_FROM ${name})
  tarvelin_pch_warnings(${target})
endfunction()

# tarvelin_precompile_library_headers(TARGET) : the library TARGET reads the
# standard headers from the libraries' shared precompiled header, where
# TARVELIN_PCH is on. Its compile options must be the libraries' usual ones
# (no -O or -f options of its own).
function(tarvelin_precompile_library_headers target)
  if(NOT TARVELIN_PCH)
    return()
  endif()
  tarvelin_reuse_pch(${target} tarvelin_library_pch)
endfunction()

# tarvelin_pch_warnings(TARGET) : GCC 12 loses the system-header mark of the
# standard headers it reads from a precompiled header, so its known false
# reports of out-of-bounds copies inside std::string's concatenation
# (silenced in a system header) would show in every source that builds a
# path from pieces. ccache caches compilations with a precompiled header
# only when told to ignore its time stamps and macros, so TARGET gets a
# launcher that says so.
function(tarvelin_pch_warnings target)
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                                           -Wno-restrict)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
                          "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
endfunction()

# Unity builds: a library made of many small sources that read the same
# heavy headers compiles them in batches, one compiler run per batch. The
# batch's generated source names each source by its absolute path, which a
# compiler cache shared between checkouts cannot map, so the batches are on
# where precompiled headers are (no cache in use).
option(TARVELIN_UNITY_BUILD "Libraries of many small sources compile them in batches" ${tarvelin_pch_default})
# Sources per unity batch of a library. As in the test programs, the
# file-local names of a library's sources must differ between its sources.
set(TARVELIN_LIBRARY_UNITY_BATCH 6 CACHE STRING "Library sources compiled together in one unity batch")

# tarvelin_unity_build(TARGET BATCH n [PATHS regex]) : compiles the sources of
# TARGET whose path relative to the checkout matches PATHS (all of them
# without PATHS) in batches of n, where TARVELIN_UNITY_BUILD is on; the other
# sources compile alone. Must be called in the directory that made TARGET.
function(tarvelin_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH;PATHS" "" ${ARGN})
  if(NOT TARVELIN_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
  if(ARG_PATHS)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE absolute)
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${absolute}")
      if(NOT relative MATCHES "${ARG_PATHS}")
        set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# The headers every test program precompiles: GoogleTest and the standard
# headers most tests use. A test program whose tests mostly read or write JSON
# adds nlohmann/json (PRECOMPILE); for the others it would cost more than it
# saves.
set(TARVELIN_TEST_PRECOMPILED_HEADERS <gtest/gtest.h> <algorithm> <expected> <filesystem> <fstream> <span>)

# Sources per unity batch of a test program. The file-local names of a test
# program's sources (helpers in anonymous namespaces, constants) must differ
# between its sources, since a batch compiles several of them as one.
set(TARVELIN_TEST_UNITY_BATCH 5 CACHE STRING "Test sources compiled together in one unity batch")

# tarvelin_test(NAME core_tests DEPS qx_core [PRECOMPILE header...]) : one
# GoogleTest executable of every *_test.cpp under the current directory,
# registered with CTest.
function(tarvelin_test)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;SOURCES;PRECOMPILE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources AND NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources} ${ARG_SOURCES})
  # Test sources are compiled at -O1 without debug information: code
  # generation is most of a test source's compile time, and -O1 still keeps
  # the templates they instantiate (fits, kernels) fast enough to run.
  # Floating-point results do not depend on the level (no contraction, no
  # reassociation at any level).
  target_compile_options(${ARG_NAME} PRIVATE -O1 -g0)
  # Tests read what the program wrote with a JSON parser of their own
  # (nlohmann/json, through tarvelin_test_json), independent of the
  # program's reader.
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} tarvelin_test_paths tarvelin_test_json GTest::gtest
                        GTest::gtest_main GTest::gmock)
  tarvelin_precompile_test_headers(${ARG_NAME} ${ARG_PRECOMPILE})
  # Test sources read the same heavy headers and instantiate the same
  # templates (GoogleTest's assertions, the JSON value tree); in batches
  # each is compiled once per batch instead of once per source.
  tarvelin_unity_build(${ARG_NAME} BATCH ${TARVELIN_TEST_UNITY_BATCH})
  tarvelin_test_linker(${ARG_NAME})
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# tarvelin_precompile_test_headers(TARGET [header...]) : compiles the test
# headers (and the extra ones given) once instead of once per source, where
# TARVELIN_TEST_PCH is on (by default as TARVELIN_PCH). Test programs that
# precompile the same extra headers share one precompiled header, made with
# the test programs' options (-O1 -g0, GoogleTest's definitions).
option(TARVELIN_TEST_PCH "Test programs precompile GoogleTest and their common headers" ${tarvelin_pch_default})
function(tarvelin_precompile_test_headers target)
  if(NOT TARVELIN_TEST_PCH)
    return()
  endif()
  set(name tarvelin_test_pch)
  if(ARGN)
    string(MAKE_C_IDENTIFIER "${ARGN}" extra)
    string(REGEX REPLACE "_+" "_" extra "${extra}")
    string(REGEX REPLACE "^_|_$" "" extra "${extra}")
    string(APPEND name "_${extra}")
  endif()
  tarvelin_shared_pch(${name} HEADERS ${TARVELIN_TEST_PRECOMPILED_HEADERS} ${ARGN} OPTIONS -O1 -g0
                      LIBRARIES GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  tarvelin_reuse_pch(${target} ${name})
endfunction()

# tarvelin_test_linker(TARGET) : links the test program TARGET with gold where
# the toolchain has it: the test programs link most of the libraries each,
# and gold does that in about two thirds of the time of the default linker.
# The tarvelin executable keeps its own link options.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold" TARVELIN_HAVE_GOLD)
function(tarvelin_test_linker target)
  if(TARVELIN_HAVE_GOLD)
    target_link_options(${target} PRIVATE -fuse-ld=gold)
  endif()
endfunction()

# tarvelin_asan_flags(TARGET) : compiles and links TARGET with
# AddressSanitizer (at -O1, frame pointers kept); a test program links with
# the test linker. Where precompiled headers are on, the sanitizer libraries
# share one of the libraries' standard headers and the sanitizer test
# programs one that adds GoogleTest, both made with the sanitizer's options.
function(tarvelin_asan_flags target)
  set(options -fsanitize=address -fno-omit-frame-pointer -O1 -Wno-maybe-uninitialized)
  target_compile_options(${target} PRIVATE ${options})
  target_link_options(${target} PUBLIC -fsanitize=address)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    tarvelin_test_linker(${target})
    if(TARVELIN_TEST_PCH)
      tarvelin_shared_pch(tarvelin_asan_test_pch HEADERS ${TARVELIN_LIBRARY_PRECOMPILED_HEADERS} <gtest/gtest.h>
                          OPTIONS ${options} LIBRARIES GTest::gtest)
      tarvelin_reuse_pch(${target} tarvelin_asan_test_pch)
    endif()
  elseif(TARVELIN_PCH)
    tarvelin_shared_pch(tarvelin_asan_library_pch HEADERS ${TARVELIN_LIBRARY_PRECOMPILED_HEADERS} OPTIONS ${options})
    tarvelin_reuse_pch(${target} tarvelin_asan_library_pch)
  endif()
endfunction()

# tarvelin_asan_library(NAME SOURCES...) : a static library of SOURCES
# compiled with AddressSanitizer, for the sanitizer test programs that share
# them (tests/asan).
function(tarvelin_asan_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  tarvelin_asan_flags(${name})
  tarvelin_unity_build(${name} BATCH ${TARVELIN_LIBRARY_UNITY_BATCH})
endfunction()

# tarvelin_headers_only(TARGET IMPORTED...) : compiles TARGET against the
# headers (include directories and definitions) of the imported libraries
# without linking them, for a library the code binds at run time.
function(tarvelin_headers_only target)
  foreach(lib IN LISTS ARGN)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()

# tarvelin_link_dependency(TARGET IMPORTED [ARCHIVES name...]) : links TARGET
# privately against the library that the imported target IMPORTED names. With
# TARVELIN_STATIC_DEPS on and every archive lib<name>.a present (listed in
# link order: the library, then what it needs), the archives are linked
# instead, so the program loader has one shared library fewer to find, map
# and relocate at every start; IMPORTED still gives the headers.
function(tarvelin_link_dependency target imported)
  cmake_parse_arguments(ARG "" "" "ARCHIVES" ${ARGN})
  set(archives)
  if(TARVELIN_STATIC_DEPS AND ARG_ARCHIVES)
    foreach(name IN LISTS ARG_ARCHIVES)
      find_library(TARVELIN_ARCHIVE_${name} NAMES lib${name}.a)
      if(NOT TARVELIN_ARCHIVE_${name})
        set(archives)
        break()
      endif()
      list(APPEND archives "${TARVELIN_ARCHIVE_${name}}")
    endforeach()
  endif()
  if(archives)
    tarvelin_headers_only(${target} ${imported})
    target_link_libraries(${target} PRIVATE ${archives})
  else()
    target_link_libraries(${target} PRIVATE ${imported})
  endif()
endfunction()

# tarvelin_pool_module_path(PARALLEL_SOURCE TARGET) : compiles core/parallel.cpp
# (PARALLEL_SOURCE, as named in the calling directory) with the build-tree
# path of the thread pool's module, and builds the module before TARGET.
function(tarvelin_pool_module_path parallel_source target)
  set_source_files_properties("${parallel_source}" PROPERTIES COMPILE_DEFINITIONS
                              "TARVELIN_POOL_MODULE_BUILD_PATH=\"$<TARGET_FILE:qx_pool_module>\"")
  add_dependencies(${target} qx_pool_module)
endfunction()

# tarvelin_bench_fixtures(TARGET) : a benchmark that shares the tests'
# fixtures reads their headers, has the checkout's and the reference data's
# directories compiled in (tests/paths/test_paths.hpp), and converts with
# the tests' JSON bridge.
function(tarvelin_bench_fixtures target)
  find_package(nlohmann_json REQUIRED)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/json_bridge/nlohmann_bridge.cpp")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/tests/paths"
                                               "${PROJECT_SOURCE_DIR}/tests/json_bridge")
  target_compile_definitions(${target} PRIVATE TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               TARVELIN_REFERENCE_DIR="${TARVELIN_REFERENCE_DIR}")
  target_link_libraries(${target} PRIVATE qx_core nlohmann_json::nlohmann_json)
endfunction()

# The libraries' shared precompiled header, made here in the top directory
# with the options every library is compiled with.
if(TARVELIN_PCH)
  tarvelin_shared_pch(tarvelin_library_pch HEADERS ${TARVELIN_LIBRARY_PRECOMPILED_HEADERS})
endif()
