// A parameter-free density given as knots: between them a monotone
// piecewise-cubic Hermite curve (F. N. Fritsch and R. E. Carlson, SIAM J.
// Numer. Anal. 17 (1980) 238), divided by its exact integral over the knot
// range. Outside the knots the curve continues flat at the end values. No
// tag. Sampling inverts the cumulative mass: a table at the knots, then
// bisection inside the chosen segment.
#pragma once

#include <string>
#include <vector>

#include "unbinned/pdf/unbinned_pdf.hpp"

namespace qx::unbinned::pdf {

// Fritsch-Carlson slopes: secant means at interior knots (0 where the
// neighbouring secants differ in sign bit), the end secants at the ends,
// then the limiting pass onto the circle of radius 3. REQUIRES n >= 2.
std::vector<double> monotone_hermite_slopes(std::span<const double> x, std::span<const double> y);

// The exact integral of the Hermite curve over [x_0, x_{n-1}]; 0 for a
// single knot.
double hermite_spline_integral(std::span<const double> x, std::span<const double> y, std::span<const double> slopes);

class SplinePdf final : public UnbinnedPdf {
 public:
  // Validates the knots (count, lengths, finite values, positive densities,
  // strictly increasing positions) and computes slopes and normaliser.
  static core::CoreResult<SplinePdf> create(std::string observable, std::vector<double> knots_x,
                                            std::vector<double> knots_y);

  std::uint64_t n_params() const override { return 0; }
  std::span<const std::string> observables() const override { return {&observable_, 1}; }
  core::CoreResult<void> log_prob_batch(const EventStore& events, std::span<const double> params,
                                        std::span<double> out) const override;
  core::CoreResult<void> log_prob_grad_batch(const EventStore& events, std::span<const double> params,
                                             std::span<double> out_logp, std::span<double> out_grad) const override;
  std::string_view pdf_tag() const override { return ""; }
  // One word per event. The bisection result is clamped into the support
  // pair, whose ends may differ from the first and last knot by rounding.
  core::CoreResult<EventStore> sample(std::span<const double> params, std::uint64_t n, std::span<const Bounds> support,
                                      RandomGenerator& rng) const override;

  std::span<const double> slopes() const noexcept { return slopes_; }
  double log_norm() const noexcept { return log_norm_; }

 private:
  SplinePdf() = default;

  // The curve's value on segment k at parameter t in [0, 1].
  double segment_value(std::size_t k, double t) const noexcept;
  // The curve's mass from x_k to x_k + v h_k (4-point Gauss-Legendre on [0, v]).
  double segment_mass(std::size_t k, double v) const noexcept;

  std::string observable_;
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<double> slopes_;
  double log_norm_ = 0.0;
};

}  // namespace qx::unbinned::pdf
