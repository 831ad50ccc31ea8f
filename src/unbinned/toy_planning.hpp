// Planning a toy run of an unbinned model before anything is generated: the
// slice of a sharded study that one process runs, the expected number of
// events of one toy and its data size, and the two views of the model that
// tell whether a toy study would gain from a GPU (the fused Gauss+Exp
// topology, densities without a kernel tag).
//
// Only the channels included in the fit count. Everything runs on the calling
// thread and only reads the model.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

struct ShardRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// Shard `index` of `total` (index < total) of n toys: the first n mod total
// shards take one toy more; the shards are contiguous, in index order, and
// cover [0, n) exactly once. A count of 0 happens only when n < total.
ShardRange cpu_shard_range(std::uint64_t n_toys, std::uint64_t index, std::uint64_t total) noexcept;

// The sum of max(0, yield) over the processes of the included channels at
// `params` (a NaN yield counts 0), truncated toward zero to an unsigned
// integer (saturating); 0 when the sum is not finite and > 0. The first
// yield evaluation error is returned unchanged.
core::CoreResult<std::uint64_t> estimate_expected_events(const UnbinnedModel& model, std::span<const double> params);

// The bytes of one toy's events: per included channel the sum of max(0,
// yield) times the observable count of its first process's density (at least
// 1), summed, times 8 x 1.5, truncated; 0 for a sum that is not finite and > 0.
core::CoreResult<std::uint64_t> estimate_toy_data_bytes(const UnbinnedModel& model, std::span<const double> params);

// Every included channel holds exactly one "gaussian" and one "exponential"
// density (either order); true when no channel is included.
bool is_gauss_exp_topology(const UnbinnedModel& model);

// Some process of an included channel has a density with an empty tag.
bool has_untagged_density(const UnbinnedModel& model);

}  // namespace qx::unbinned
