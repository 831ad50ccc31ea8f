// What the likelihood sums per channel, shared by the generic path (nll.cpp)
// and the fused kernels, the rule that decides whether a channel's events
// are summed on the thread pool, and the one summation order of large
// channels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/parallel.hpp"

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

// The sums of a channel's n events. Below kPoolMinEvents events one
// accumulator folds them all in event order. From kPoolMinEvents on, the
// events are cut into chunks of kChunkEvents; each chunk is folded into a
// fresh accumulator (on the pool when channel_uses_pool allows it, else on
// the calling thread) and the chunk sums are joined into a fresh root in
// chunk order. The grouping depends on the event count alone, so the sums
// are the same bit for bit on any number of workers, inside a parallel
// section or outside it.
//   make() -> Acc; fold(Acc&, begin, end); join(Acc& left, const Acc& right).
template <class Make, class Fold, class Join>
auto sum_channel_events(std::size_t n, Make&& make, Fold&& fold, Join&& join) {
  auto root = make();
  if (n < kPoolMinEvents) {
    fold(root, std::size_t{0}, n);
    return root;
  }
  const std::size_t chunks = (n + kChunkEvents - 1) / kChunkEvents;
  std::vector<decltype(make())> parts;
  parts.reserve(chunks);
  for (std::size_t k = 0; k < chunks; ++k) parts.push_back(make());
  auto fold_chunks = [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) fold(parts[k], k * kChunkEvents, std::min(n, (k + 1) * kChunkEvents));
  };
  if (channel_uses_pool(n)) {
    core::parallel_for_pieces(chunks, 1, fold_chunks);
  } else {
    fold_chunks(0, chunks);
  }
  for (const auto& part : parts) join(root, part);
  return root;
}

}  // namespace qx::unbinned
