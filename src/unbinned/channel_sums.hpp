// What the likelihood sums per channel, shared by the generic path (nll.cpp)
// and the fused kernels, and the rule that decides whether a channel's
// events are summed on the thread pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::unbinned {

// The sums of one channel over its events.
struct ChannelSums {
  double log_likelihood = 0.0;  // sum_i w_i ln(sum_p nu_p f_p(x_i))
  std::vector<double> d_yield;  // d log_likelihood / d nu_p, process order
  std::vector<double> d_shape;  // d log_likelihood / d (density parameter), at each process's shape offset
};

// Events per unit of parallel work.
inline constexpr std::size_t kChunkEvents = 1024;
// Channels below this many events are always summed on the calling thread.
inline constexpr std::uint64_t kPoolMinEvents = 8000;

// Whether a channel of n events is summed on the pool: only from a thread
// that is not inside a parallel section already (so the toys and refits of an
// outer section never nest), with at least kPoolMinEvents events and a pool
// of two workers or more.
bool channel_uses_pool(std::uint64_t n_events) noexcept;

}  // namespace qx::unbinned
