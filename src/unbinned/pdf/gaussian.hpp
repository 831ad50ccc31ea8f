// The normal density truncated to its observable's range, parameters
// (mu, sigma), tag "gaussian" (the likelihood has a fused kernel for it).
#pragma once

#include <string>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

class GaussianPdf final : public UnbinnedPdf {
 public:
  explicit GaussianPdf(std::string observable) : observable_(std::move(observable)) {}

  std::uint64_t n_params() const override { return 2; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return "gaussian"; }
  // One word per event: the truncated-CDF inverse of the normal, the CDF
  // interval clamped to [1e-15, 1 - 1e-15], each value clamped to the support.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

 private:
  std::string observable_;
};

}  // namespace qx::unbinned::pdf
