// The smallest C++ programs: one line printed through iostreams, against the
// shared libstdc++ (and libm, libgcc_s), with STARTUP_FLOOR_TBB also against
// libtbb, or (the startup_floor_static build) with libstdc++ linked in, the
// way tarvelin links it. startup_bench runs them beside /bin/true to show
// how much of a start-up these libraries alone cost, before any code of ours.
#include <iostream>

#ifdef STARTUP_FLOOR_TBB
#include <oneapi/tbb/info.h>
#endif

int main(int argc, char**) {
#ifdef STARTUP_FLOOR_TBB
  // Never true in the benchmark; it keeps the reference to libtbb.
  if (argc > 100) return tbb::info::default_concurrency();
#endif
  std::cout << "tarvelin start-up floor\n";
  return argc > 100 ? 1 : 0;
}
