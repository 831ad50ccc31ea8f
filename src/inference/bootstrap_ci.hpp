// Two-sided bootstrap confidence intervals of one scalar: the percentile
// interval and the bias-corrected and accelerated (BCa) interval, whose
// acceleration comes from jackknife estimates (B. Efron, "Better bootstrap
// confidence intervals", JASA 82, 1987). Both read quantiles by linear
// interpolation between order statistics.
//
// Pure computation: no state, no logging, no threads; inputs are never
// modified.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "core/error.hpp"

namespace qx::inference {

struct BcaInterval {
  double lower = 0.0;
  double upper = 0.0;
  double z0 = 0.0;
  double acceleration = 0.0;
  double alpha_low = 0.0;       // (1 - conf_level) * 0.5, not clamped
  double alpha_high = 0.0;      // 1 - alpha_low, not clamped
  double alpha_low_adj = 0.0;   // where the lower end is read
  double alpha_high_adj = 0.0;  // where the upper end is read
  std::uint64_t n_bootstrap = 0;
  std::uint64_t n_jackknife = 0;
};

// Quantile of ascending values at p: h = (n - 1) p with p clamped to [0, 1],
// linear between floor(h) and ceil(h). NaN when empty; a NaN p reads the
// smallest value.
double sorted_quantile(std::span<const double> values, double p);

// The same on any order: a copy sorted in the IEEE total order.
double sample_quantile(std::span<const double> values, double p);

// (lower, upper) at (1 - conf_level)/2 and its complement. "percentile_interval
// requires at least 2 samples", then "conf_level must be in (0,1), got {}".
core::CoreResult<std::pair<double, double>> percentile_interval(std::span<const double> samples, double conf_level);

// Phi^-1 of the share of samples below theta_hat (ties count half), clamped to
// [1e-12, 1 - 1e-12].
core::CoreResult<double> estimate_bias_correction_z0(double theta_hat, std::span<const double> bootstrap_samples);

// sum d^3 / (6 (sum d^2)^1.5) with d = mean - theta_i; 0 when all are equal.
core::CoreResult<double> estimate_acceleration_from_jackknife(std::span<const double> jackknife_estimates);

core::CoreResult<BcaInterval> bca_interval(double theta_hat, std::span<const double> bootstrap_samples,
                                           std::span<const double> jackknife_estimates, double conf_level);

}  // namespace qx::inference
