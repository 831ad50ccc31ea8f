// The density interface of the unbinned models. A density is built once and
// never changes; it stores no parameter values (every call receives the
// shape parameters in the density's own order) and is shared read-only
// through PdfHandle, so model copies per toy or scan point share it and any
// number of threads may call it at once.
//
// Support: the closed-form densities are normalised over the range that the
// evaluated EventStore holds for their observable (in sample(): the support
// pair); the histogram and kernel densities keep their own range and require
// the store's range and the support pair to match it within 1e-12 at each
// end; the spline is normalised over its knots.
//
// Failures are CoreError values: Validation for a failed check (parameter
// count, then parameter values, then output lengths, then column and range
// lookups; the first failure ends the call), Computation for numerical
// failures the density names. After a failure the outputs are undefined.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "unbinned/event_store.hpp"
#include "unbinned/pdf/random_generator.hpp"

namespace qx::unbinned::pdf {

// One (low, high) pair per observable of a density, in observables() order.
using Bounds = std::pair<double, double>;

class UnbinnedPdf {
 public:
  virtual ~UnbinnedPdf() = default;

  // The number of shape parameters.
  virtual std::uint64_t n_params() const = 0;

  // The observables the density depends on, in the order sample() expects
  // their ranges.
  virtual std::span<const std::string> observables() const = 0;

  // out[i] = ln f(x_i; params) for every event of the store. REQUIRES of
  // the caller only what the checks test: params.size() == n_params() and
  // out.size() == n_events. Event weights are not looked at.
  virtual core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                                std::span<double> out) const = 0;

  // out_logp as out above, and out_grad[i * n_params + k] = d ln f(x_i) /
  // d params[k] (event-major rows). out_logp's length is tested before
  // out_grad's (n_events * n_params).
  virtual core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                                     std::span<double> out_logp, std::span<double> out_grad) const = 0;

  // A short fixed word naming the family ("gaussian", "exponential",
  // "crystal_ball") for densities the likelihood has fused kernels for;
  // empty for every other density.
  virtual std::string_view pdf_tag() const = 0;

  // A new store of n events drawn at params, with the observables' ranges
  // set to the support pairs (the kernel densities give their own range,
  // which matches the pair within 1e-12) and no weights. Draws only from
  // `rng`, in a fixed order.
  virtual core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n,
                                              std::span<const Bounds> support, RandomGenerator& rng) const = 0;
};

using PdfHandle = std::shared_ptr<const UnbinnedPdf>;

}  // namespace qx::unbinned::pdf
