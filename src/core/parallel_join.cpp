// Pool membership test of the collection rule; see parallel_join.hpp.
#include "core/parallel_join.hpp"

#include <oneapi/tbb/task.h>

namespace qx::core {

bool in_pool_worker() noexcept {
  // Work of a parallel section runs as tasks of the pool (parallel.cpp); a
  // thread that runs no task has no task context (a caller that once joined
  // the pool keeps its arena slot, so the slot index cannot tell).
  return tbb::task::current_context() != nullptr;
}

bool collection_runs_in_parallel(std::size_t n) noexcept { return n >= 2 && !in_pool_worker() && pool_size() > 1; }

}  // namespace qx::core
