// Pool membership test of the collection rule; see parallel_join.hpp.
#include "core/parallel_join.hpp"

namespace qx::core {

bool collection_runs_in_parallel(std::size_t n) noexcept { return n >= 2 && !in_pool_worker() && pool_size() > 1; }

}  // namespace qx::core
