# The tarvelin executable, linked with its own C++ runtime, must not make the
# program loader find and relocate the shared C++ runtime, libgcc_s, the
# thread pool's scheduler, or the LAPACK library that inverts large Hessians
# with its Fortran and quad-precision runtimes (opened by the first inversion
# that needs it) at start: none may be among its needed libraries.
execute_process(COMMAND readelf -d "${BINARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${BINARY} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
foreach(forbidden IN ITEMS libstdc++.so libtbb.so libgcc_s.so libopenblas libgfortran libquadmath libblas liblapack)
  foreach(entry IN LISTS needed)
    string(FIND "${entry}" "[${forbidden}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${BINARY} needs ${entry}; it must load without ${forbidden}")
    endif()
  endforeach()
endforeach()
