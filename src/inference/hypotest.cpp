// Normal tails, the CLs ratio rule, asymptotic CLs values and the crossing
// of a CLs curve with alpha.
#include "inference/hypotest.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "core/boost_math.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"

namespace qx::inference {

namespace {

using NoThrow =
    boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

// The infinities and NaN are answered before Boost is called, and the NoThrow policy ignores
// domain, overflow, underflow and evaluation errors, so a far tail comes back as a value and not
// as an exception. NaN passes through to the callers, where cls_ratio turns it into 0.
double half_erfc(double z) {
  if (std::isnan(z)) return std::numeric_limits<double>::quiet_NaN();
  if (z == std::numeric_limits<double>::infinity()) return 0.0;
  if (z == -std::numeric_limits<double>::infinity()) return 1.0;
  return 0.5 * boost::math::erfc(z, NoThrow());
}

}  // namespace

double normal_sf(double x) { return half_erfc(x / std::sqrt(2.0)); }

// Dividing by the negative root flips the argument, so the lower tail is computed directly. Taking
// 1 - normal_sf(x) would round to 0 for a very negative x.
double normal_cdf(double x) { return half_erfc(x / -std::sqrt(2.0)); }

double cls_ratio(double clsb, double clb) {
  if (!std::isfinite(clsb) || !std::isfinite(clb)) return 0.0;
  // Both tails can underflow together, and 0 / 0 would give NaN; this line settles that case as 0
  // before the division.
  if (clb <= 1e-300) return clsb > 1e-300 ? 1.0 : 0.0;
  const double r = clsb / clb;
  if (r < 0.0) return 0.0;
  if (r > 1.0) return 1.0;
  return r;
}

std::array<double, 5> expected_cls_band(double sa) {
  std::array<double, 5> out{};
  for (std::size_t k = 0; k < kBandSigmas.size(); ++k) {
    const double n = kBandSigmas[k];
    out[k] = cls_ratio(normal_sf(sa + n), normal_sf(n));
  }
  return out;
}

AsymptoticCls asymptotic_cls(double q, double q_a) {
  const double s = std::sqrt(q);
  const double sa = std::sqrt(q_a);
  AsymptoticCls r;
  // q_mu_A = 0: the Asimov data cannot tell mu from the background (mu = 0
  // itself, or a tested value at the Asimov fit's own), so the s+b
  // distribution of the statistic, shifted by -sqrt(q_mu_A), is the
  // background's: CLs+b = CLb at any observed value and CLs = 1. The
  // statistic takes its q <= q_A form, sqrt(q) - sqrt(q_A), which stays
  // finite where (q - q_A) / (2 sqrt(q_A)) has no value.
  if (sa == 0.0) {
    r.teststat = s;
    r.clsb = normal_sf(r.teststat);
    r.clb = r.clsb;
    // The 1 is set directly because cls_ratio would return 0 once a large q drives both tails
    // below its 1e-300 floor. A NaN tail still gives 0, as it does there.
    r.cls = std::isfinite(r.clb) ? 1.0 : 0.0;
    return r;
  }
  // The two forms meet at q = q_a, where both are 0. With q = 1 and q_a = 4 the statistic is 1 - 2
  // = -1, so CLs = 0.159 / 0.841 = 0.19; with q = 9 it is 5 / 4 = 1.25. The floor on sa keeps the
  // divisor away from 0 for a tiny nonzero q_a.
  r.teststat = s <= sa ? s - sa : (q - q_a) / (2.0 * std::max(sa, 1e-16));
  r.clsb = normal_sf(sa + r.teststat);
  r.clb = normal_sf(r.teststat);
  r.cls = cls_ratio(r.clsb, r.clb);
  return r;
}

CoreResult<void> check_qtilde_tested(double mu) {
  if (!(mu < 0.0)) return {};
  return core::fail(core::CoreError::validation(
      "mu_test=" + core::format_shortest(mu) +
      " lies below 0: the q-tilde statistic tests an upper limit on the signal and is defined for mu >= 0 only "
      "(below 0 it is 0 and CLs is 1 whatever the data); test a value mu >= 0"));
}

// The two end values decide whether the curve is read as falling or rising, and the first
// bracketing segment in grid order gives the crossing. If that search returns nothing, a
// sign-change search in either direction follows, and then the nearest grid point with `inside`
// false.
CoreResult<ClsCrossing> locate_cls_crossing(double alpha, std::span<const double> x, std::span<const double> y) {
  if (x.size() != y.size()) return core::fail(core::CoreError::validation("interp input length mismatch"));
  const std::size_t n = x.size();
  if (n == 0) return core::fail(core::CoreError::validation("interp input is empty"));
  // Needs y[i] and y[i + 1] to differ, which each use checks first. For x = 1, 2 with y = 0.08,
  // 0.03 and alpha = 0.05 it gives 1 + 0.03 / 0.05 = 1.6.
  auto interp = [&](std::size_t i) { return x[i] + (x[i + 1] - x[i]) * (alpha - y[i]) / (y[i + 1] - y[i]); };
  // An end of the grid is a crossing only where the curve meets alpha there.
  auto end = [&](std::size_t i) { return ClsCrossing{x[i], y[i] == alpha}; };
  const double y0 = y[0];
  const double yn = y[n - 1];
  if (y0 >= yn) {
    // The ends are tested before the interior, so a curve such as 0.04, 0.2, 0.01 with alpha =
    // 0.05 returns its first point with `inside` false, although it crosses alpha further on.
    if (alpha >= y0) return end(0);
    if (yn >= alpha) return end(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (std::fabs(y[i] - alpha) < 1e-18) return ClsCrossing{x[i], true};
      if (y[i] >= alpha && y[i + 1] <= alpha && std::fabs(y[i + 1] - y[i]) >= 1e-18)
        return ClsCrossing{interp(i), true};
    }
  } else {  // rising, or a NaN end
    if (y0 >= alpha) return end(0);
    if (alpha >= yn) return end(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (std::fabs(y[i] - alpha) < 1e-18) return ClsCrossing{x[i], true};
      if (y[i] <= alpha && y[i + 1] >= alpha && std::fabs(y[i + 1] - y[i]) >= 1e-18)
        return ClsCrossing{interp(i), true};
    }
  }
  // A NaN inside the curve can lead here, since its comparisons are all false: 0.2, NaN, 0.01 with
  // alpha = 0.05 has no bracketing segment and ends at the third point, the nearest.
  core::log::warn(kHypotestTarget, "hypotest: non-monotonic CLs scan; using first sign-change fallback");
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double d = y[i] - alpha;
    const double e = y[i + 1] - alpha;
    if (d == 0.0) return ClsCrossing{x[i], true};
    if ((d > 0.0 && e < 0.0) || (d < 0.0 && e > 0.0)) {
      return ClsCrossing{std::fabs(y[i + 1] - y[i]) < 1e-18 ? x[i] : interp(i), true};
    }
  }
  std::size_t best = 0;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < n; ++k) {
    const double d = std::fabs(y[k] - alpha);
    // The strict comparison keeps the earlier point on a tie and skips NaN distances; if every
    // distance is NaN, the first point is returned.
    if (d < best_d) {
      best = k;
      best_d = d;
    }
  }
  return ClsCrossing{x[best], false};
}

// Drops the `inside` flag, so a grid point that is no crossing looks like any other result; use
// locate_cls_crossing where that matters.
CoreResult<double> cls_crossing(double alpha, std::span<const double> x, std::span<const double> y) {
  auto c = locate_cls_crossing(alpha, x, y);
  if (!c) return core::fail(c.error());
  return c->mu;
}

std::string uncrossed_curve_text(std::string_view curve, double alpha, std::span<const double> x,
                                 std::span<const double> y) {
  using core::format_shortest;
  // An empty x would wrap this index around, hence the non-empty precondition.
  const std::size_t last = x.size() - 1;
  const std::string head = "the " + std::string(curve) + " CLs ";
  const std::string range = "the scan range [" + format_shortest(x[0]) + ", " + format_shortest(x[last]) + "]";
  const auto at = [&](std::size_t i) { return "CLs(" + format_shortest(x[i]) + ")=" + format_shortest(y[i]); };
  const std::string level = "alpha=" + format_shortest(alpha);
  // The "still above" and "already below" wordings apply only when the curve does not end higher
  // than it starts. A rising curve gets the general sentence with both end values.
  if (y[last] > alpha && y[0] >= y[last]) {
    return head + "is still above " + level + " at the end of " + range + ": " + at(last);
  }
  if (y[0] < alpha && y[0] >= y[last]) {
    return head + "is already below " + level + " at the start of " + range + ": " + at(0);
  }
  return head + "does not cross " + level + " within " + range + ": " + at(0) + ", " + at(last);
}

std::string expected_curve_name(std::size_t k) {
  const double n = k < kBandSigmas.size() ? kBandSigmas[k] : 0.0;
  return std::string("expected (n=") + (n > 0.0 ? "+" : "") + core::format_shortest(n) + ")";
}

std::optional<std::string> scan_limits_failure(const HypotestScanResult& scan, double alpha) {
  // Without a complete observed curve there is nothing to describe, so none here does not by
  // itself prove that the limits exist.
  if (scan.mu_values.empty() || scan.cls_obs.size() != scan.mu_values.size()) return std::nullopt;
  if (!scan.obs_crossed) return uncrossed_curve_text("observed", alpha, scan.mu_values, scan.cls_obs);
  std::vector<double> column(scan.mu_values.size());
  for (std::size_t j = 0; j < 5; ++j) {
    if (scan.exp_crossed[j]) continue;
    // cls_exp holds one row of five band values per mu, so curve j is gathered down the rows;
    // points without a row keep the 0 they were created with.
    for (std::size_t k = 0; k < column.size() && k < scan.cls_exp.size(); ++k) column[k] = scan.cls_exp[k][j];
    return uncrossed_curve_text(expected_curve_name(j), alpha, scan.mu_values, column);
  }
  return std::nullopt;
}

ScanLimitsReading read_scan_limits(const HypotestScanResult& scan, double alpha, double upper, std::string_view poi) {
  ScanLimitsReading r;
  if (scan.mu_values.empty() || scan.cls_obs.size() != scan.mu_values.size() ||
      scan.cls_exp.size() != scan.mu_values.size()) {
    // With mismatched lengths, an uncrossed expected curve may also be reported through `failure`,
    // and `beyond` stays empty.
    r.failure = scan_limits_failure(scan, alpha);
    return r;
  }
  if (!scan.obs_crossed) {
    r.failure = uncrossed_curve_text("observed", alpha, scan.mu_values, scan.cls_obs);
    return r;
  }
  // True when the last grid point reaches or passes the bound; the negated form also makes it true
  // for a NaN bound.
  const bool ends_at_bound = !(scan.mu_values.back() < upper);
  std::vector<double> column(scan.mu_values.size());
  for (std::size_t j = 0; j < 5; ++j) {
    // Unlike scan_limits_failure, this loop goes on after an uncrossed curve, so each band entry
    // gets its own reason and crossed ones stay empty.
    if (scan.exp_crossed[j]) continue;
    for (std::size_t k = 0; k < column.size(); ++k) column[k] = scan.cls_exp[k][j];
    const std::string why = uncrossed_curve_text(expected_curve_name(j), alpha, scan.mu_values, column);
    // The same condition selects the "still above" wording in uncrossed_curve_text, so the two
    // halves of the message agree. A grid ending at 10 with upper = 10 and a falling curve at 0.2
    // there, for alpha = 0.05, is reported as beyond the POI's range.
    const bool still_above = column.back() > alpha && column.front() >= column.back();
    if (ends_at_bound && still_above) {
      r.beyond[j] = why + "; the scan ends at the upper bound " + core::format_shortest(upper) + " of the POI '" +
                    std::string(poi) +
                    "': the limit lies beyond the POI's range (widen its bounds in the workspace to search further)";
    } else {
      r.beyond[j] = why + "; the limit lies outside the scan range (widen --scan-start/--scan-stop to find it)";
    }
  }
  return r;
}

}  // namespace qx::inference
