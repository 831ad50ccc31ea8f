// Pool membership test of the collection rule; see parallel_join.hpp.
#include "core/parallel_join.hpp"

#include <oneapi/tbb/task_arena.h>

namespace qx::core {

bool in_pool_worker() noexcept {
  // Every parallel section runs inside the pool's arena (parallel.cpp), and
  // a thread outside all arenas has no slot index.
  return tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized;
}

bool collection_runs_in_parallel(std::size_t n) noexcept {
  return n >= 2 && !in_pool_worker() && pool_size() > 1;
}

}  // namespace qx::core
