// AIPW estimate and Rosenbaum bounds.
#include "survival/econometrics/aipw.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qx::survival::econometrics {

using core::CoreError;
using core::CoreResult;

// Evaluates a fifth-degree polynomial in t, weighted by the normal density, at |z| and reflects
// the result for negative z. At z = 0, t is 1, the coefficients sum to about 1.2533 and phi is
// about 0.3989, giving 0.5.
double normal_upper_tail_as(double z) {
  if (z > 8.0) return 0.0;
  if (z < -8.0) return 1.0;
  constexpr double p = 0.2316419;
  constexpr double b1 = 0.319381530;
  constexpr double b2 = -0.356563782;
  constexpr double b3 = 1.781477937;
  constexpr double b4 = -1.821255978;
  constexpr double b5 = 1.330274429;
  const double x = std::fabs(z);
  const double t = 1.0 / (1.0 + p * x);
  const double phi = std::exp(x * x * -0.5) / std::sqrt(2.0 * 3.141592653589793);
  const double t2 = t * t;
  const double t3 = t2 * t;
  const double t4 = t3 * t;
  const double t5 = t4 * t;
  const double q = phi * ((((b1 * t + b2 * t2) + b3 * t3) + b4 * t4) + b5 * t5);
  // The polynomial holds only for arguments of at least 0, so the lower half uses the symmetry of
  // the normal curve: the tail above -z is 1 minus the tail above z.
  return z >= 0.0 ? q : 1.0 - q;
}

CoreResult<AipwEstimate> aipw_ate(std::span<const double> y, std::span<const std::uint8_t> treat,
                                  std::span<const double> propensity, std::span<const double> mu1,
                                  std::span<const double> mu0, double trim, std::span<const double> extra_influence) {
  if (y.empty()) return core::fail(CoreError::validation("y must be non-empty"));
  const std::size_t n = y.size();
  if (treat.size() != n || propensity.size() != n || mu1.size() != n || mu0.size() != n ||
      (!extra_influence.empty() && extra_influence.size() != n)) {
    return core::fail(CoreError::validation("All input arrays must have the same length"));
  }
  // The negated form also rejects a NaN trim, which would pass a plain range test.
  if (!(trim >= 0.0 && trim < 0.5)) return core::fail(CoreError::validation("trim must be in [0, 0.5)"));
  std::vector<double> psi;
  psi.reserve(n);
  std::uint64_t n_treated = 0;
  std::uint64_t n_control = 0;
  double propensity_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // This test comes before trimming, so a bad code fails the call even in a row that would be
    // dropped.
    if (treat[i] > 1) return core::fail(CoreError::validation("treat must be 0 or 1"));
    const double e = propensity[i];
    if (e < trim || e > 1.0 - trim) continue;
    const double t = treat[i] == 1 ? 1.0 : 0.0;
    // The difference of predictions, corrected by the weighted residual of the arm observed. With
    // y = 5, mu1 = 4, mu0 = 2 and e = 0.5, a treated row gives 1 / 0.5 + 2 = 4 and a control row
    // gives 2 - 3 / 0.5 = -4.
    double value = ((y[i] - mu1[i]) * t / e + (mu1[i] - mu0[i])) - ((y[i] - mu0[i]) * (1.0 - t) / (1.0 - e));
    if (!extra_influence.empty()) value += extra_influence[i];
    psi.push_back(value);
    if (treat[i] == 1)
      ++n_treated;
    else
      ++n_control;
    propensity_sum += e;
  }
  if (psi.empty()) {
    return core::fail(CoreError::computation("No observations left after propensity score trimming"));
  }
  // The arms are counted after trimming, since trimming alone can empty one of them.
  if (n_treated == 0 || n_control == 0) {
    return core::fail(CoreError::computation("Need both treated and control observations after trimming"));
  }
  const double m = static_cast<double>(psi.size());
  double sum = 0.0;
  for (double v : psi) sum += v;
  AipwEstimate out;
  out.ate = sum / m;
  double ss = 0.0;
  for (double v : psi) ss += (v - out.ate) * (v - out.ate);
  // One division by m gives the variance of the influence values, the second that of their mean.
  // Values 1 and 3 give ss = 2, a variance of 0.5 and a standard error of about 0.707.
  const double variance = ss / (m * m);
  out.se = std::sqrt(std::max(variance, 0.0));
  out.ci_lower = out.ate - 1.96 * out.se;
  out.ci_upper = out.ate + 1.96 * out.se;
  out.n_treated = n_treated;
  out.n_control = n_control;
  out.mean_propensity = propensity_sum / m;
  return out;
}

CoreResult<RosenbaumBounds> rosenbaum_bounds(std::span<const double> y_treated, std::span<const double> y_control,
                                             std::span<const double> gammas) {
  if (y_treated.empty()) return core::fail(CoreError::validation("Matched pairs must be non-empty"));
  if (y_control.size() != y_treated.size()) {
    return core::fail(CoreError::validation("y_treated and y_control must have the same length"));
  }
  if (gammas.empty()) return core::fail(CoreError::validation("gammas must be non-empty"));
  for (double g : gammas) {
    if (g < 1.0) return core::fail(CoreError::validation("All gamma values must be >= 1.0"));
  }
  RosenbaumBounds out;
  out.gammas.assign(gammas.begin(), gammas.end());
  std::vector<double> diffs;
  for (std::size_t j = 0; j < y_treated.size(); ++j) {
    const double d = y_treated[j] - y_control[j];
    if (d == 0.0 || std::isnan(d)) continue;
    diffs.push_back(d);
  }
  // With no usable difference there is no evidence of an effect at any gamma, so every p-value is
  // 1 and the critical gamma is 1, whether or not 1 is in the list.
  if (diffs.empty()) {
    out.p_upper.assign(gammas.size(), 1.0);
    out.p_lower.assign(gammas.size(), 1.0);
    out.gamma_critical = 1.0;
    return out;
  }
  std::vector<std::size_t> order(diffs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices leaves the signs in diffs readable for the rank sum below.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return std::fabs(diffs[a]) < std::fabs(diffs[b]); });
  double t_plus = 0.0;
  double s = 0.0;
  double q = 0.0;
  // Differences 3, -1 and 2 get ranks 3, 1 and 2, so t_plus = 5, s = 6 and q = 14.
  for (std::size_t m = 0; m < order.size(); ++m) {
    const double rank = static_cast<double>(m + 1);
    if (diffs[order[m]] > 0.0) t_plus += rank;
    s += rank;
    q += rank * rank;
  }
  // Under bias g, the chance that a pair favours the treated lies between pm and pp. At g = 1 both
  // are 0.5 and the two p-values agree: for the ranks above, z = (5 - 3) / sqrt(3.5), about 1.07.
  for (double g : gammas) {
    const double pp = g / (1.0 + g);
    const double pm = 1.0 / (1.0 + g);
    const double vp = (1.0 - pp) * (q * pp);
    const double vm = (1.0 - pm) * (q * pm);
    const double zp = vp > 0.0 ? (t_plus - pp * s) / std::sqrt(vp) : 0.0;
    const double zm = vm > 0.0 ? (t_plus - pm * s) / std::sqrt(vm) : 0.0;
    out.p_upper.push_back(normal_upper_tail_as(zp));
    out.p_lower.push_back(normal_upper_tail_as(zm));
    // The search follows the caller's order, so the gammas must ascend for this to be the smallest
    // such value. It stays empty when no p_upper passes 0.05.
    if (!out.gamma_critical && out.p_upper.back() > 0.05) out.gamma_critical = g;
  }
  return out;
}

}  // namespace qx::survival::econometrics
