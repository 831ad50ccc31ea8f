// The Voigt profile, parameters (mu, sigma, gamma): the convolution of a
// normal density of width sigma with a Cauchy density of half-width gamma,
//   V(x) = Re w((x - mu + i gamma) / (sigma sqrt 2)) / (sigma sqrt(2 pi)),
// w the Faddeeva function (faddeeva.hpp), normalised over the observable's
// range. No tag. The gradient is analytic: dw/dz for the events, and for the
// normaliser the closed forms at the range's ends (below). Sampling inverts a
// trapezoid table of V on 4096 points.
#pragma once

#include <string>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

// V(x) at (mu, sigma, gamma), the profile integrating to 1 over the real line.
double voigt_profile(double x, double mu, double sigma, double gamma) noexcept;

// ln N, N the integral of V over [low, high], with its derivatives. In
// u = (x - mu) / s, s = sigma sqrt 2, y = gamma / s,
//   N = (1 / sqrt pi) int_{u_lo}^{u_hi} Re w(u + i y) du,
// formed by Gauss-Legendre quadrature (20 nodes a panel) in the offset
// x - mu on panels laid out from the peak: eight of the profile's half width
// at half maximum on either side, then doubling, each cut to the range, and
// beyond 1e6 half widths the Cauchy tail in closed form; relative error near
// 1e-15. Since
// d Re w(u + i y) / dy = -Im w'(u + i y), the derivatives need w at the ends
// only:
//   dN/dmu    = -(Re w_hi - Re w_lo) / (sqrt(pi) s)
//   dN/dgamma = -(Im w_hi - Im w_lo) / (sqrt(pi) s)
//   dN/dsigma = -(u_hi Re w_hi - u_lo Re w_lo - y (Im w_hi - Im w_lo)) / (sqrt(pi) sigma)
// (an infinite end contributes nothing). Fails (Computation) with
// "VoigtianPdf: normalization integral is zero" when N is not positive
// (low >= high included) and "VoigtianPdf: normalization integral is not
// finite" when ln N is not finite.
struct VoigtianLogNorm {
  double value = 0.0;
  double d_mu = 0.0;
  double d_sigma = 0.0;
  double d_gamma = 0.0;
};
core::CoreResult<VoigtianLogNorm> voigtian_log_norm(double low, double high, double mu, double sigma, double gamma);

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
