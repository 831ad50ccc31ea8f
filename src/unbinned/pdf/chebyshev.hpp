// A smooth background of one observable: S(x') = 1 + sum_k c_k T_k(x'),
// the Chebyshev series in the observable mapped onto [-1, 1], parameters
// c_1 .. c_order. No tag. Normaliser and gradient are analytic (odd terms
// integrate to zero). Since a series can turn negative, every operation
// first tests S at the 128 cell midpoints of [-1, 1] (the guardrail) and
// every evaluated point again. Sampling is by rejection under the bound
// 1 + sum |c_k|.
#pragma once

#include <string>
#include <vector>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

// Fails (Validation) at the first of the 128 midpoints where S is not a
// positive finite number; passes for an empty list.
core::CoreResult<void> chebyshev_guardrail(std::span<const double> coefficients);

struct ChebyshevNorm {
  double value = 0.0;              // N, the integral of S over [low, high]
  std::vector<double> d_log_norm;  // d ln N / d c_k, one per coefficient
};
// Fails (Validation) unless high - low is finite and positive, and unless N is.
core::CoreResult<ChebyshevNorm> chebyshev_norm(std::span<const double> coefficients, double low, double high);

class ChebyshevPdf final : public UnbinnedPdf {
 public:
  // Refuses order 0 (Validation).
  static core::CoreResult<ChebyshevPdf> create(std::string observable, std::uint64_t order);

  std::uint64_t n_params() const override { return order_; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // Rejection: at most 100,001 proposals per event, two words each; an
  // exhausted event fails (Computation).
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

 private:
  ChebyshevPdf(std::string observable, std::uint64_t order) : observable_(std::move(observable)), order_(order) {}

  core::CoreResult<void> check_params(std::span<const double> params) const;

  std::string observable_;
  std::uint64_t order_;
};

}  // namespace qx::unbinned::pdf
