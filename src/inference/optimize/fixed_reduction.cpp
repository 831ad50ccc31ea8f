// The fixed-parameter reduction: an objective over the free parameters of
// another, with the fixed ones held at their values.
#include <algorithm>

#include "inference/optimize/optimizer.hpp"

namespace qx::inference {

// Both index lists must stay below full_dim, because expand_into subscripts with them unchecked,
// and free_indices must be ascending, because kinks() searches it by bisection.
FixedDimReduction::FixedDimReduction(ObjectiveFunction& inner, std::vector<std::size_t> free_indices,
                                     std::vector<std::pair<std::size_t, double>> fixed, std::size_t full_dim)
    : inner_(inner), free_(std::move(free_indices)), fixed_(std::move(fixed)), full_dim_(full_dim) {}

// Free values are written after the fixed ones, so they win at an index listed in both. With
// full_dim 4, free {0, 2}, fixed {(1, 5)} and y = {7, 8}, out becomes {7, 5, 8, 0}.
void FixedDimReduction::expand_into(std::span<const double> y, std::vector<double>& out) const {
  out.assign(full_dim_, 0.0);
  for (const auto& [idx, v] : fixed_) out[idx] = v;
  // A short y leaves the remaining free entries at zero, and surplus values are ignored.
  const std::size_t k = std::min(y.size(), free_.size());
  for (std::size_t j = 0; j < k; ++j) out[free_[j]] = y[j];
}

// The scratch point keeps the fixed values and the zeros of any index
// neither free nor fixed from its first filling: later points only write
// the free entries.
void FixedDimReduction::fill_scratch(std::span<const double> y) {
  // A short y also takes the full refill, since otherwise the free entries it does not reach would
  // keep values from an earlier point.
  if (scratch_.size() != full_dim_ || y.size() < free_.size()) {
    expand_into(y, scratch_);
    return;
  }
  const std::size_t k = std::min(y.size(), free_.size());
  for (std::size_t j = 0; j < k; ++j) scratch_[free_[j]] = y[j];
}

CoreResult<double> FixedDimReduction::value(std::span<const double> y) {
  fill_scratch(y);
  return inner_.value(scratch_);
}

// Fixed entries do not move with y, so the reduced gradient is just the inner gradient's entries
// at the free indices, in the order of free_.
CoreResult<std::vector<double>> FixedDimReduction::gradient(std::span<const double> y) {
  fill_scratch(y);
  auto g = inner_.gradient(scratch_);
  if (!g) return core::fail(g.error());
  std::vector<double> out(free_.size());
  // An inner gradient too short to reach a free index counts as zero slope there.
  for (std::size_t j = 0; j < free_.size(); ++j) out[j] = free_[j] < g->size() ? (*g)[free_[j]] : 0.0;
  return out;
}

CoreResult<void> FixedDimReduction::gradient_into(std::span<const double> y, std::vector<double>& out) {
  fill_scratch(y);
  // The full-length gradient goes into a member so its storage can be reused between calls. On
  // failure out is left untouched.
  if (auto g = inner_.gradient_into(scratch_, inner_gradient_); !g) return core::fail(g.error());
  out.resize(free_.size());
  for (std::size_t j = 0; j < free_.size(); ++j) {
    out[j] = free_[j] < inner_gradient_.size() ? inner_gradient_[free_[j]] : 0.0;
  }
  return {};
}

CoreResult<double> FixedDimReduction::value_and_gradient(std::span<const double> y, std::vector<double>& out) {
  fill_scratch(y);
  auto v = inner_.value_and_gradient(scratch_, inner_gradient_);
  if (!v) return v;
  out.resize(free_.size());
  for (std::size_t j = 0; j < free_.size(); ++j) {
    out[j] = free_[j] < inner_gradient_.size() ? inner_gradient_[free_[j]] : 0.0;
  }
  return v;
}

// The index counts within free_: with free {1, 3}, index 1 moves inner parameter 3 while the
// others stay at the scratch point.
CoreResult<void> FixedDimReduction::values_along(std::span<const double> y, std::size_t index,
                                                 std::span<const double> to, std::span<double> out) {
  if (index >= free_.size()) return ObjectiveFunction::values_along(y, index, to, out);
  fill_scratch(y);
  return inner_.values_along(scratch_, free_[index], to, out);
}

std::optional<std::vector<KinkSite>> FixedDimReduction::kinks() const {
  auto inner = inner_.kinks();
  if (!inner) return inner;
  std::vector<KinkSite> out;
  for (const KinkSite& k : *inner) {
    // Kinks of parameters that are not free are dropped, the rest renumbered. With free {1, 3, 4},
    // a kink on 3 becomes index 1, while one on 2 lands on the entry 3, fails the equality test
    // and is left out.
    const auto at = std::lower_bound(free_.begin(), free_.end(), k.index);
    if (at != free_.end() && *at == k.index) {
      out.push_back({static_cast<std::size_t>(at - free_.begin()), k.at, k.kinked});
    }
  }
  return out;
}

std::vector<double> expand_reduced_params(const FixedDimReduction& reduction, std::span<const double> y) {
  std::vector<double> out;
  reduction.expand_into(y, out);
  return out;
}

}  // namespace qx::inference
