# Every source that includes a Boost.Math header must also include
# core/boost_math.hpp, which turns off Boost's eager initializers for the
# types we use; a file without it would define those initializers
# differently from the rest of the program.
file(GLOB_RECURSE sources "${ROOT}/src/*.cpp" "${ROOT}/src/*.hpp" "${ROOT}/tests/*.cpp" "${ROOT}/tests/*.hpp"
     "${ROOT}/bench/*.cpp" "${ROOT}/bench/*.hpp")
set(offenders "")
foreach(path IN LISTS sources)
  if(path STREQUAL "${ROOT}/src/core/boost_math.hpp")
    continue()
  endif()
  file(STRINGS "${path}" boost_lines REGEX "#include[ \t]*<boost/math/")
  if(boost_lines)
    file(STRINGS "${path}" own_lines REGEX "#include[ \t]*\"core/boost_math.hpp\"")
    if(NOT own_lines)
      list(APPEND offenders "${path}")
    endif()
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "Boost.Math included without core/boost_math.hpp:\n  ${text}")
endif()
