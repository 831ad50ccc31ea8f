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

# tarvelin_library(NAME qx_core DEPS ... ) : a static library of every .cpp
# under the current directory. Headers sit beside the sources and are included
# as "core/json/reader.hpp" etc. relative to src/.
function(tarvelin_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    # An area that has no sources yet still gives a library to link against.
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/empty_area.cpp" "")
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/empty_area.cpp")
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tarvelin_test(NAME core_tests DEPS qx_core) : one GoogleTest executable of
# every *_test.cpp under the current directory, registered with CTest.
function(tarvelin_test)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources AND NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${ARG_NAME} PRIVATE
      TARVELIN_REFERENCE_DIR="${TARVELIN_REFERENCE_DIR}"
      TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
