// A peak standing for the Voigt profile, parameters (mu, sigma, gamma): the
// pseudo-Voigt mixture V(x) = (1 - eta) N(x; mu, sigma) + eta L(x; mu, gamma)
// of a normal density of width sigma and a Cauchy density of half-width
// gamma, the fraction eta set by the widths of P. Thompson, D. E. Cox and
// J. B. Hastings, J. Appl. Cryst. 20 (1987) 79. No tag. The normaliser on the
// observable's range is the mixture's integral in closed form; the gradient
// is a forward difference; sampling inverts a trapezoid table on 4096 points.
#pragma once

#include <string>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

// The mixing fraction: with fG = 2 sigma sqrt(2 ln 2), fL = 2 gamma and the
// common width F = (fG^5 + 2.69269 fG^4 fL + 2.42843 fG^3 fL^2 +
// 4.47163 fG^2 fL^3 + 0.07842 fG fL^4 + fL^5)^(1/5), q = fL / F and
// eta = 1.36603 q - 0.47719 q^2 + 0.11116 q^3 limited to [0, 1].
double voigt_eta(double sigma, double gamma) noexcept;

// ln N, N the integral of V over [low, high]:
// (1 - eta) (Phi((high - mu)/sigma) - Phi((low - mu)/sigma)) +
// eta (atan((high - mu)/gamma) - atan((low - mu)/gamma)) / pi. Fails
// (Computation) with "VoigtianPdf: normalization integral is zero" when N is
// not positive (low >= high included) and "VoigtianPdf: normalization
// integral is not finite" when ln N is not finite.
core::CoreResult<double> voigtian_log_norm(double low, double high, double mu, double sigma, double gamma);

class VoigtianPdf final : public UnbinnedPdf {
 public:
  explicit VoigtianPdf(std::string observable) : observable_(std::move(observable)) {}

  std::uint64_t n_params() const override { return 3; }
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
