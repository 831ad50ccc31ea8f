// One channel of the specialised reverse pass (model/reverse_pass.cpp): the
// forward sweep that keeps, per sample, base + delta, the final factor and
// the factor before each modifier, and the reverse sweep that walks each
// sample's modifiers backwards, one function per modifier kind. Internal to
// the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "model/model_data.hpp"
#include "model/modifiers/modifiers.hpp"
#include "model/reverse_pass_scratch.hpp"

namespace qx::compute {
struct ChosenYieldKernels;
struct ChosenDalphaSums;
}  // namespace qx::compute

namespace qx::model::detail {

// The forward sweep of `ch`: every sample's arrays in ps.work (laid out in
// ps.samples) and the channel total in ps.total.
core::CoreResult<void> forward_channel(const ModelChannel& ch, std::span<const double> params,
                                       std::span<const ModelParameter> parameters, PassScratch& ps,
                                       const compute::ChosenYieldKernels& kernels);

// Appends one addition to a channel's trail (kept out of line: most passes
// record nothing).
void record_add(GradientAdds& trail, std::size_t idx, double add);

// Where one channel's additions to the gradient go: into `grad` at once
// (also appended to `trail` when recording), or, with `defer_here`, waiting
// in ps.deferred for the end of the channel. An immediate addition to a
// parameter with a waiting one sets `conflict` (see the reverse sweep).
struct ChannelAdds {
  std::vector<double>& grad;
  GradientAdds* trail;
  PassScratch& ps;
  bool defer_here;
  bool& conflict;

  void add_to(std::size_t idx, double add) {
    grad[idx] += add;
    if (trail) [[unlikely]]
      record_add(*trail, idx, add);
  }
  void now(std::size_t idx, double add) {
    if (defer_here && ps.pending[idx]) conflict = true;
    add_to(idx, add);
  }
  void wait(const DeferredAdd& d) {
    if (d.kind != DeferredAdd::kScale) ps.pending[d.idx] = 1;
    ps.deferred.push_back(d);
  }
};

// The reverse sweep of `ch` after forward_channel and main_bin_adjoints,
// sample by sample. After a conflict (`adds.conflict` set) the gradient is
// unfinished.
void reverse_channel(const ModelChannel& ch, std::span<const double> params, const compute::ChosenYieldKernels& kernels,
                     const compute::ChosenDalphaSums& dalpha_sums, ChannelAdds& adds);

// The waiting sums of the channel side by side (with the value's main bins
// `mb`, added to `sum`, when given), then the waiting additions in order.
void finish_channel(const MainBins* mb, double& sum, ChannelAdds& adds);

}  // namespace qx::model::detail
