// Value and gradient of the NLL in one specialised reverse pass, without a
// tape: the forward sweep keeps, per sample, base + delta, the final factor
// and the factor before each modifier; the reverse sweep then walks each
// sample's modifiers backwards, exactly as the backward sweep over the
// recorded nodes would, including the clamp rules (a count below 1e-10
// passes no derivative, exactly 1e-10 does). The value is the direct NLL's
// arithmetic. grad_nll_with_tape records the same function on the tape; the
// tests hold the two gradients together.
//
// The pass runs channel by channel (model/reverse_sweep.hpp: forward, then
// backwards modifier kind by modifier kind; model/reverse_main_bins.hpp: the
// main bins and the sums that wait for the end of a channel), then the
// auxiliary and constraint terms (model/reverse_terms.hpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "compute/cpu_features.hpp"
#include "compute/histosys.hpp"
#include "compute/yields.hpp"
#include "core/format_message.hpp"
#include "model/constraint_terms.hpp"
#include "model/model.hpp"
#include "model/nll.hpp"
#include "model/reverse_main_bins.hpp"
#include "model/reverse_pass.hpp"
#include "model/reverse_pass_scratch.hpp"
#include "model/reverse_sweep.hpp"
#include "model/reverse_terms.hpp"

namespace qx::model {

namespace detail {

PassScratch& pass_scratch() {
  thread_local PassScratch s;
  return s;
}

}  // namespace detail

namespace {

using core::format_message;

core::CoreError count_error(std::size_t expected, std::size_t got) {
  return core::CoreError::validation(format_message("Parameter length mismatch: expected {}, got {}", expected, got));
}

// What a pass does with the channels' additions to the gradient: nothing
// special, record them, or replay them for every channel but `live`; and
// whether it keeps the channels' expected counts (in `counts`, laid out
// over main bins from offset 0; never with a replay, which skips channels).
struct TrailUse {
  ChannelGradientTrail* record = nullptr;
  const ChannelGradientTrail* replay = nullptr;
  std::size_t live = 0;
  std::vector<double>* counts = nullptr;
};

// With `defer`, sums wait for the end of their channel (see the sweep); a
// conflict sets `conflict` and leaves the result unfinished.
core::CoreResult<double> reverse_pass(const HistFactoryModel& model, std::span<const double> params,
                                      std::vector<double>& grad, bool with_value, const HistFactoryNll* prepared,
                                      const TrailUse& use, bool defer, bool& conflict) {
  const std::size_t np = model.dim();
  if (params.size() != np) return core::fail(count_error(np, params.size()));
  grad.assign(np, 0.0);
  if (use.record) use.record->adds.resize(model.channels().size());
  if (use.replay && use.replay->adds.size() != model.channels().size()) {
    std::fputs("qx::model: gradient trail of another model\n", stderr);
    std::abort();
  }
  detail::PassScratch& ps = detail::pass_scratch();
  ps.pending.assign(np, 0);
  // The element-wise kernels chosen once per pass (a sample's bins make
  // many short calls).
  const compute::ChosenYieldKernels kernels{compute::avx2_usable()};
  const compute::ChosenDalphaSums dalpha_sums{kernels.avx2};
  double sum = 0.0;
  const detail::PositionMemo::View main_ln_gamma =
      with_value ? ps.main_ln_gamma.with_room(model.n_main_bins(), detail::ln_gamma_count)
                 : detail::PositionMemo::View{};

  std::size_t bin_at = 0;  // the channel's first main bin
  for (std::size_t ci = 0; ci < model.channels().size(); ++ci) {
    const ModelChannel& ch = model.channels()[ci];
    const std::size_t ch_bin_at = bin_at;
    bin_at += ch.n_bins();
    if (use.replay && ci != use.live) {
      for (const auto& [idx, add] : use.replay->adds[ci]) grad[idx] += add;
      continue;
    }
    detail::GradientAdds* trail = use.record ? &use.record->adds[ci] : nullptr;
    if (trail) trail->clear();
    if (auto r = detail::forward_channel(ch, params, model.parameters(), ps, kernels); !r) {
      return core::fail(r.error());
    }
    if (use.counts) std::copy(ps.total.begin(), ps.total.begin() + ch.n_bins(), use.counts->begin() + ch_bin_at);
    if (!ch.in_fit) continue;

    const detail::MainBins main_bins =
        detail::main_bin_adjoints(ch, ps, with_value ? &main_ln_gamma : nullptr, ch_bin_at);

    // Reverse, sample by sample. With `defer`, in channels long enough for
    // it to pay, the sum of a sample's factor adjoints where its factor
    // became uniform, and the additions that follow from it, wait for the
    // end of the channel, where the sums of all samples and the value's main
    // bins run side by side. An immediate addition to a parameter that has a
    // waiting one would change the order of its additions: that is reported
    // as a conflict, and the pass is repeated without waiting. (In short
    // channels the processor overlaps the short chains by itself.)
    detail::ChannelAdds adds{grad, trail, ps, defer && ch.n_bins() >= detail::kDeferFromBins, conflict};
    detail::reverse_channel(ch, params, kernels, dalpha_sums, adds);
    if (conflict) return 0.0;
    detail::finish_channel(with_value ? &main_bins : nullptr, sum, adds);
  }

  if (!with_value && prepared != nullptr) {
    if (auto r = detail::prepared_terms_gradient(*prepared, params, grad); !r) return core::fail(r.error());
    return 0.0;
  }
  auto after_aux = detail::aux_terms(model, params, grad, with_value, sum, ps);
  if (!after_aux) return after_aux;
  return detail::constraint_terms(model, params, grad, with_value, *after_aux, ps);
}

// The pass with waiting sums, repeated without them after a conflict.
core::CoreResult<double> reverse_pass(const HistFactoryModel& model, std::span<const double> params,
                                      std::vector<double>& grad, bool with_value, const HistFactoryNll* prepared,
                                      const TrailUse& use) {
  bool conflict = false;
  auto r = reverse_pass(model, params, grad, with_value, prepared, use, true, conflict);
  if (!conflict) return r;
  conflict = false;
  return reverse_pass(model, params, grad, with_value, prepared, use, false, conflict);
}

}  // namespace

core::CoreResult<double> nll_and_grad_reverse(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, bool with_value,
                                              const HistFactoryNll* prepared, bool sums_wait) {
  if (sums_wait) return reverse_pass(model, params, grad, with_value, prepared, TrailUse{});
  bool conflict = false;
  return reverse_pass(model, params, grad, with_value, prepared, TrailUse{}, false, conflict);
}

core::CoreResult<void> grad_reverse_recording(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, const HistFactoryNll* prepared,
                                              ChannelGradientTrail& trail) {
  TrailUse use;
  use.record = &trail;
  auto r = reverse_pass(model, params, grad, false, prepared, use);
  if (!r) return core::fail(r.error());
  return {};
}

core::CoreResult<void> grad_reverse_replaying(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, const HistFactoryNll* prepared,
                                              const ChannelGradientTrail& trail, std::size_t live) {
  TrailUse use;
  use.replay = &trail;
  use.live = live;
  auto r = reverse_pass(model, params, grad, false, prepared, use);
  if (!r) return core::fail(r.error());
  return {};
}

core::CoreResult<void> grad_reverse_keeping_counts(const HistFactoryModel& model, std::span<const double> params,
                                                   std::vector<double>& grad, const HistFactoryNll& prepared,
                                                   std::vector<double>& expected) {
  expected.assign(std::max(model.n_main_bins(), prepared.n_bins()), 0.0);
  TrailUse use;
  use.counts = &expected;
  auto r = reverse_pass(model, params, grad, false, &prepared, use);
  if (!r) return core::fail(r.error());
  return {};
}

}  // namespace qx::model
