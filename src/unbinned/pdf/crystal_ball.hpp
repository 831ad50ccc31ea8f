// Crystal Ball densities of one observable: a Gaussian core with a power-law
// tail on the low side (CrystalBallPdf: mu, sigma, alpha, n; tag
// "crystal_ball") or on both sides (DoubleCrystalBallPdf: mu, sigma,
// alpha_l, n_l, alpha_r, n_r; empty tag). In the standardised coordinate
// t = (x - mu) / sigma the unnormalised log-density is -t^2/2 in the core
// and log_a - n log(b - t) (left) or log_a - n log(b + t) (right) in a
// tail, the pieces meeting in value and slope at -alpha and alpha
// (J. E. Gaiser, SLAC-R-255, 1982, appendix F). The normaliser on the
// observable's range is analytic, as is the gradient; sampling is by
// rejection under the flat envelope 1.
#pragma once

#include <string>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

// The constants of one tail, from a validated (alpha > 0, n > 1) pair.
struct CrystalBallTail {
  double alpha = 0.0;
  double n = 0.0;
  double log_a = 0.0;  // n log(n / alpha) - alpha^2 / 2
  double b = 0.0;      // n / alpha - alpha

  static CrystalBallTail make(double alpha, double n) noexcept;
};

struct TailIntegral {
  double value = 0.0;
  double d_alpha = 0.0;  // at fixed limits
  double d_n = 0.0;
};

// Integrals of exp(g) over [t1, t2] inside one tail (left: t2 <= -alpha;
// right: t1 >= alpha). Fail (Validation) unless the value is finite and
// positive: "CrystalBall tail integral (left|right) is not finite/positive:
// {value}". The _grad forms add the derivatives in alpha and n; terms of an
// infinite limit take their limit 0.
core::CoreResult<double> tail_integral_left(const CrystalBallTail& tail, double t1, double t2);
core::CoreResult<double> tail_integral_right(const CrystalBallTail& tail, double t1, double t2);
core::CoreResult<TailIntegral> tail_integral_left_grad(const CrystalBallTail& tail, double t1, double t2);
core::CoreResult<TailIntegral> tail_integral_right_grad(const CrystalBallTail& tail, double t1, double t2);

class CrystalBallPdf final : public UnbinnedPdf {
 public:
  explicit CrystalBallPdf(std::string observable) : observable_(std::move(observable)) {}

  std::uint64_t n_params() const override { return 4; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return "crystal_ball"; }
  // Rejection: at most 100,001 proposals per event, two words each (the
  // proposal's uniform first); an exhausted event fails (Computation).
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

 private:
  std::string observable_;
};

class DoubleCrystalBallPdf final : public UnbinnedPdf {
 public:
  explicit DoubleCrystalBallPdf(std::string observable) : observable_(std::move(observable)) {}

  std::uint64_t n_params() const override { return 6; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // As CrystalBallPdf::sample.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

 private:
  std::string observable_;
};

}  // namespace qx::unbinned::pdf
