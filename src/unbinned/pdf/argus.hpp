// The ARGUS shape of one observable (H. Albrecht et al., ARGUS
// Collaboration, Phys. Lett. B 241 (1990) 278), parameters (c, p):
// f(x) proportional to x (1 - (x/m0)^2)^p exp(c (1 - (x/m0)^2)) for
// 0 < x < m0, zero elsewhere, with the endpoint m0 the upper end of the
// observable's range. No tag. The normaliser is the closed form of
// argus_normaliser.hpp; the gradient is analytic for the log-density and
// takes the normaliser's own derivatives; sampling inverts a trapezoid table
// on 2048 grid points.
#pragma once

#include <string>

#include "unbinned/pdf/argus_normaliser.hpp"
#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

// The unnormalised log-density c u + (p ln u + ln x), u = 1 - (x/m0)^2;
// -infinity for x <= 0 or u <= 0.
double argus_log_shape(double x, double m0, double c, double p) noexcept;

class ArgusPdf final : public UnbinnedPdf {
 public:
  explicit ArgusPdf(std::string observable) : observable_(std::move(observable)) {}

  std::uint64_t n_params() const override { return 2; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

 private:
  std::string observable_;
};

}  // namespace qx::unbinned::pdf
