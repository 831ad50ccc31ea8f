// The specialised value-and-gradient pass of the NLL (no tape). Internal to
// the model; callers use HistFactoryModel::nll_and_grad and grad_nll.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qx::model {

class HistFactoryModel;
class HistFactoryNll;

// The direct NLL at params, and its gradient into `grad` (resized to dim).
// Without `with_value` only the gradient is formed (the same numbers) and the
// value returned is 0: the logarithms and the long chain of additions that
// only the value needs are left out. With a `prepared` state of the model,
// the gradient-only pass takes the constraint and auxiliary terms from it.
// In long channels the pass lets sums wait and forms them side by side;
// `sums_wait` false forms each at once (the same numbers, for tests).
core::CoreResult<double> nll_and_grad_reverse(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, bool with_value = true,
                                              const HistFactoryNll* prepared = nullptr, bool sums_wait = true);

// The additions each channel made to the gradient, in order, at one point.
// A gradient at a point that differs from it only in parameters a channel
// does not use gets that channel's part by replaying its additions: the
// same numbers added in the same order, so the same gradient.
struct ChannelGradientTrail {
  std::vector<std::vector<std::pair<std::size_t, double>>> adds;  // per channel, model order
};

// The gradient alone (as with_value false), recording every channel's
// additions into `trail` (record), or replaying them for every channel but
// `live`, which is evaluated (replay; live may name no channel).
core::CoreResult<void> grad_reverse_recording(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, const HistFactoryNll* prepared,
                                              ChannelGradientTrail& trail);
core::CoreResult<void> grad_reverse_replaying(const HistFactoryModel& model, std::span<const double> params,
                                              std::vector<double>& grad, const HistFactoryNll* prepared,
                                              const ChannelGradientTrail& trail, std::size_t live);

// The gradient alone (as with_value false, with the prepared state's terms),
// keeping each channel's expected counts: `expected` is laid out as the
// prepared NLL lays out its own (max(main bins, prepared.n_bins()) entries,
// zero beyond the channels, each channel's bins at its offset), so that
// prepared.finish(expected, params) gives prepared.nll(params) to the bit.
core::CoreResult<void> grad_reverse_keeping_counts(const HistFactoryModel& model, std::span<const double> params,
                                                   std::vector<double>& grad, const HistFactoryNll& prepared,
                                                   std::vector<double>& expected);

}  // namespace qx::model
