// The density proportional to exp(lambda * x) on its observable's range,
// one parameter lambda of either sign (lambda = 0 is flat), tag
// "exponential" (the likelihood has a fused kernel that uses exp_log_norm).
#pragma once

#include <string>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

struct ExpLogNorm {
  double log_norm = 0.0;  // ln of the integral of exp(lambda x) over [low, high]
  double mean = 0.0;      // d ln N / d lambda, the mean of x under the density
};

// The normaliser in log space (no overflow for large |lambda (high - low)|).
// On a finite range it and the mean are functions of lambda (high - low),
// exact near 0 (no cancellation), so that they do not depend on the unit of
// the observable; lambda = 0 is flat. On a range with an infinite end,
// |lambda| < 1e-12 is the flat case, which needs a finite positive width
// (Validation "invalid bounds for ExponentialPdf: (low, high)"), and an
// infinite end where the density vanishes gives the limit of the mean.
core::CoreResult<ExpLogNorm> exp_log_norm(double lambda, double low, double high);

class ExponentialPdf final : public UnbinnedPdf {
 public:
  explicit ExponentialPdf(std::string observable) : observable_(std::move(observable)) {}

  std::uint64_t n_params() const override { return 1; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return "exponential"; }
  // One word per event through the inverse of the truncated distribution
  // function, evaluated in log space; each value clamped to the support.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

 private:
  std::string observable_;
};

}  // namespace qx::unbinned::pdf
