// What a command's table row says about its run besides its options: whether
// it writes the --bundle reproducibility bundle, how it treats --gpu, and
// whether the process-wide thread pool is sized from its --threads before
// its handler runs, and whether its output may replace its input. Plain data, set by the row (Cmd<R> in builder.hpp) and
// read by the checks before the run (preflight.cpp) and the dispatcher.
#pragma once

#include <cstdint>

namespace qx::cli {

enum class BundlePolicy : std::uint8_t {
  None,            // --bundle is refused: the command writes no bundle
  Writes,          // the handler receives the bundle directory
  WritesWithSpec,  // as Writes, and the bundle stores the --config specification,
                   // which is checked before any work
};

// How a command treats a --gpu value: every checked command refuses "cuda"
// and "metal" (this build has no GPU back-end); "auto" is handed on by the
// toy commands only; the unknown-device text lists 'auto' for some commands.
enum class GpuPolicy : std::uint8_t {
  None,  // not checked before the handler
  Plain,
  AutoListed,
  AutoPassed,
  AutoPassedListed,
};

enum class PoolPolicy : std::uint8_t {
  None,              // the handler sizes whatever it uses itself
  Threads,           // the pool is sized from --threads
  ThreadsAndParity,  // the same, and --parity makes it one deterministic worker
};

struct CommandPolicy {
  BundlePolicy bundle = BundlePolicy::None;
  GpuPolicy gpu = GpuPolicy::None;
  PoolPolicy pool = PoolPolicy::None;
};

}  // namespace qx::cli
