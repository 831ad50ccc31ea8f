// Percentile and BCa intervals.
#include "inference/bootstrap_ci.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/distributions.hpp"
#include "core/number_text.hpp"
#include "core/total_order.hpp"

namespace qx::inference {

using core::CoreError;
using core::CoreResult;
using core::normal_cdf;
using core::normal_quantile;

namespace {

// Bounds that keep probabilities off 0 and 1, where the normal quantile is infinite.
constexpr double kProbFloor = 1e-12;
constexpr double kProbCeil = 0.999999999999;

// Clamp into [floor, ceil]; a NaN stays NaN.
double clamp_prob(double p) {
  if (p < kProbFloor) return kProbFloor;
  if (p > kProbCeil) return kProbCeil;
  return p;
}

// Converting a negative or NaN double to an unsigned integer is undefined, so both become 0 first;
// the negated comparison is what catches NaN.
std::size_t to_index(double h) {
  if (!(h > 0.0)) return 0;  // negative or NaN
  return static_cast<std::size_t>(h);
}

CoreResult<void> check_conf_level(double conf_level) {
  if (!(std::isfinite(conf_level) && conf_level > 0.0 && conf_level < 1.0)) {
    return core::fail(CoreError::validation("conf_level must be in (0,1), got " + core::format_shortest(conf_level)));
  }
  return {};
}

// One NaN end collapses the interval onto the other end, and two give a NaN pair. Without the
// checks, std::min and std::max would give results that depend on argument order.
std::pair<double, double> ordered_ends(double a, double b) {
  if (std::isnan(a)) return {b, b};
  if (std::isnan(b)) return {a, a};
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

// The values must already be ascending; this is not checked. A NaN p passes both clamps and ends
// at index 0 through to_index.
double sorted_quantile(std::span<const double> values, double p) {
  const std::size_t n = values.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  if (n == 1) return values[0];
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  // For n = 5 and p = 0.3, h is 1.2, so the result is 0.8 * values[1] + 0.2 * values[2].
  const double h = static_cast<double>(n - 1) * p;
  const std::size_t lo = std::min(to_index(std::floor(h)), n - 1);
  const std::size_t hi = std::min(to_index(std::ceil(h)), n - 1);
  // A whole h returns the order statistic itself. Interpolating there would multiply an infinite
  // value by zero and give NaN.
  if (lo == hi) return values[lo];
  const double f = h - static_cast<double>(lo);
  return (1.0 - f) * values[lo] + f * values[hi];
}

double sample_quantile(std::span<const double> values, double p) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> copy(values.begin(), values.end());
  // Plain `<` is not a valid ordering for std::sort once a NaN is present; the total order gives
  // NaNs a fixed place at the ends.
  std::sort(copy.begin(), copy.end(), core::total_order_less);
  return sorted_quantile(copy, p);
}

CoreResult<std::pair<double, double>> percentile_interval(std::span<const double> samples, double conf_level) {
  if (samples.size() < 2) {
    return core::fail(CoreError::validation("percentile_interval requires at least 2 samples"));
  }
  if (auto c = check_conf_level(conf_level); !c) return core::fail(c.error());
  const double a = (1.0 - conf_level) * 0.5;
  // For conf_level 0.95 the ends are read near 0.025 and 0.975. Samples are not checked for
  // finiteness here, so a quantile can be NaN, which ordered_ends handles. Each call sorts its own
  // copy.
  return ordered_ends(sample_quantile(samples, a), sample_quantile(samples, 1.0 - a));
}

CoreResult<double> estimate_bias_correction_z0(double theta_hat, std::span<const double> bootstrap_samples) {
  if (bootstrap_samples.empty()) {
    return core::fail(CoreError::validation("estimate_bias_correction_z0 requires non-empty bootstrap_samples"));
  }
  if (!std::isfinite(theta_hat)) return core::fail(CoreError::validation("theta_hat must be finite"));
  std::uint64_t less = 0;
  std::uint64_t equal = 0;
  for (double s : bootstrap_samples) {
    if (!std::isfinite(s)) {
      return core::fail(CoreError::validation("bootstrap_samples must contain only finite values"));
    }
    if (s < theta_hat)
      ++less;
    else if (s == theta_hat)
      ++equal;
  }
  // With 1000 samples, 480 below and 20 equal, the share is 0.49 and z0 is about -0.025.
  const double share =
      (static_cast<double>(equal) * 0.5 + static_cast<double>(less)) / static_cast<double>(bootstrap_samples.size());
  // When all samples lie on one side of theta_hat the share is 0 or 1; the clamp keeps z0 finite.
  return normal_quantile(clamp_prob(share));
}

CoreResult<double> estimate_acceleration_from_jackknife(std::span<const double> jackknife_estimates) {
  if (jackknife_estimates.size() < 3) {
    return core::fail(
        CoreError::validation("estimate_acceleration_from_jackknife requires at least 3 jackknife estimates"));
  }
  for (double t : jackknife_estimates) {
    if (!std::isfinite(t)) {
      return core::fail(CoreError::validation("jackknife_estimates must contain only finite values"));
    }
  }
  double sum = 0.0;
  for (double t : jackknife_estimates) sum += t;
  const double mean = sum / static_cast<double>(jackknife_estimates.size());
  double s2 = 0.0;
  double s3 = 0.0;
  for (double t : jackknife_estimates) {
    // The sign of d carries into the cube and so sets the sign of the acceleration. Estimates 1,
    // 1, 4 have mean 2 and d = 1, 1, -2, so s2 = 6, s3 = -6 and the result is about -0.068.
    const double d = mean - t;
    s2 += d * d;
    s3 += d * d * d;
  }
  double a = 0.0;
  // A zero or overflowed s2 leaves the acceleration at 0. The check after it catches what still
  // fails with a finite s2, such as an overflowing s3.
  if (s2 > 0.0 && std::isfinite(s2)) a = s3 / (std::pow(s2, 1.5) * 6.0);
  if (!std::isfinite(a)) return core::fail(CoreError::computation("acceleration estimate is non-finite"));
  return a;
}

CoreResult<BcaInterval> bca_interval(double theta_hat, std::span<const double> bootstrap_samples,
                                     std::span<const double> jackknife_estimates, double conf_level) {
  // The first failing check decides the error: level, sample count, then the errors of the z0 and
  // acceleration estimates, which also reject non-finite input.
  if (auto c = check_conf_level(conf_level); !c) return core::fail(c.error());
  if (bootstrap_samples.size() < 2) {
    return core::fail(CoreError::validation("bca_interval requires at least 2 bootstrap samples"));
  }
  auto z0 = estimate_bias_correction_z0(theta_hat, bootstrap_samples);
  if (!z0) return core::fail(z0.error());
  auto a = estimate_acceleration_from_jackknife(jackknife_estimates);
  if (!a) return core::fail(a.error());

  BcaInterval out;
  out.z0 = *z0;
  out.acceleration = *a;
  out.alpha_low = (1.0 - conf_level) * 0.5;
  out.alpha_high = 1.0 - out.alpha_low;
  // Maps a nominal tail probability to the one at which the samples are read. With z0 and
  // acceleration both 0 it returns alpha, up to rounding and the clamp, so the result matches the
  // percentile interval. With z0 = 0.1 and acceleration 0, alpha 0.025 moves to about 0.039.
  auto adjust = [&](double alpha) {
    const double z = normal_quantile(clamp_prob(alpha));
    const double s = out.z0 + z;
    const double den = 1.0 - out.acceleration * s;
    if (!std::isfinite(den) || std::fabs(den) < 1e-12) return std::signbit(den) ? kProbFloor : kProbCeil;
    return clamp_prob(normal_cdf(out.z0 + s / den));
  };
  out.alpha_low_adj = adjust(out.alpha_low);
  out.alpha_high_adj = adjust(out.alpha_high);
  // The estimate of z0 has already rejected non-finite samples, so both quantiles are finite and
  // ordered_ends only has to put them in order.
  const auto [lo, hi] = ordered_ends(sample_quantile(bootstrap_samples, out.alpha_low_adj),
                                     sample_quantile(bootstrap_samples, out.alpha_high_adj));
  out.lower = lo;
  out.upper = hi;
  out.n_bootstrap = bootstrap_samples.size();
  out.n_jackknife = jackknife_estimates.size();
  return out;
}

}  // namespace qx::inference
