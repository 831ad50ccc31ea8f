// The NLL along one parameter from one point, priced by what the parameter
// touches: the samples whose modifiers use it, the Poisson terms of their
// channels, its constraint term and its auxiliary terms. The rest of the
// NLL is kept from the point, per sample and per channel, so that many moves
// of single parameters from one point (a minimiser looking across the
// joints of its two-sided parameters) cost far less than whole evaluations.
//
// Within a sample, a move is priced by the modifiers that use the parameter:
// the sample's additive part and its factor are kept from the point, and the
// moved modifiers' old share is taken out and their new one put in. A
// sample with a morphed base, or whose kept factor would be divided by
// zero, is evaluated again whole.
//
// The value equals HistFactoryNll::nll at the moved point up to rounding
// (the parts are summed in another order); callers that keep a point found
// this way evaluate it whole.
//
// Thread safety: one instance per thread; the model and the prepared state
// it refers to are only read and must outlive it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::model {

class HistFactoryNll;

class NllAlong {
 public:
  explicit NllAlong(const HistFactoryNll& state);

  // The NLL at x with x[index] replaced by `to`; +infinity when an expected
  // count there is not finite. The parts of x are kept for the next call.
  core::CoreResult<double> nll_along(std::span<const double> x, std::size_t index, double to);
  // The same at each entry of `to` in turn, into `out` (as long as `to`):
  // x is compared with the kept point once for all of them.
  core::CoreResult<void> nll_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                   std::span<double> out);

 private:
  // One sample of one channel that uses a parameter, and the sample's
  // modifiers that do (in model order).
  struct Use {
    std::size_t channel;
    std::size_t sample;
    std::vector<std::size_t> modifiers;
  };

  core::CoreResult<void> lay_base(std::span<const double> x);
  // The NLL with parameter `index` of the kept point moved to `to`.
  core::CoreResult<double> moved_nll(std::size_t index, double to);
  core::CoreResult<void> sample_yields(std::size_t channel, std::size_t sample, std::span<const double> params,
                                       std::span<double> out, bool keep_parts = false);
  // The yields of the sample of `use` at the moved point from the parts kept
  // at the base, by the share of the modifiers that use the parameter; false
  // when the sample must be evaluated whole.
  core::CoreResult<bool> moved_yields(const Use& use, std::span<const double> base_params,
                                      std::span<const double> params, std::span<double> out);
  double poisson_part(std::size_t channel, std::span<const double> lam, bool& finite) const;
  double own_terms(std::size_t index, std::span<const double> params) const;

  const HistFactoryNll* state_;
  std::vector<std::vector<Use>> uses_;                    // per parameter, in model order
  std::vector<std::vector<std::size_t>> constraint_of_;   // per parameter: its constraint terms
  std::vector<std::vector<std::size_t>> aux_of_;          // per parameter: its auxiliary terms
  std::vector<std::size_t> bin_offset_;                   // per channel
  std::vector<std::vector<std::size_t>> yield_offset_;    // per channel and sample, into base_yields_

  // The point the parts below belong to.
  bool laid_ = false;
  std::vector<double> base_;
  std::vector<double> base_yields_;  // every sample's yields over its channel's bins
  std::vector<double> base_delta_;   // every sample's additive part there
  std::vector<double> base_factor_;  // every sample's factor there
  std::vector<std::vector<unsigned char>> morphed_;  // per channel and sample: its base is morphed
  std::vector<double> base_total_;   // every channel's expected counts
  std::vector<double> base_part_;    // every channel's Poisson sum (0 outside the fit)
  std::vector<unsigned char> base_finite_;
  std::size_t base_not_finite_ = 0;
  double base_nll_ = 0.0;

  std::vector<double> work_, total_, yields_, delta_, factor_, morph_;
  std::vector<double> old_delta_, old_factor_, new_delta_, new_factor_;
};

}  // namespace qx::model
