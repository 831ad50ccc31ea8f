// Kaplan-Meier estimate, Greenwood variance and log-log bounds.
#include "survival/kaplan_meier.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace qx::survival {

using core::CoreError;
using core::CoreResult;

CoreResult<void> validate_times_events(std::span<const double> times, const std::vector<bool>& events) {
  if (times.empty()) return core::fail(CoreError::validation("times must be non-empty"));
  // Indices built from times are later used on events, so the lengths must agree.
  if (times.size() != events.size()) {
    return core::fail(CoreError::validation("times/events length mismatch: " + std::to_string(times.size()) + " vs " +
                                            std::to_string(events.size())));
  }
  for (double t : times) {
    // A NaN would break the ordering the sort relies on, and the tie loop in kaplan_meier would
    // never advance, since NaN does not equal itself.
    if (!std::isfinite(t) || t < 0.0) return core::fail(CoreError::validation("times must be finite and >= 0"));
  }
  return {};
}

// Rational approximation of the standard normal quantile in three pieces: a central one in the
// squared distance from 0.5 and one for each tail in sqrt(-2 log p). For a 95% level p is 0.975,
// just under kHigh, so the central piece gives about 1.96.
double acklam_normal_quantile(double p) {
  static constexpr double a[6] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                  1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                  6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                  -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                  3.754408661907416e+00};
  constexpr double kLow = 0.02425;
  constexpr double kHigh = 1.0 - kLow;
  if (p <= 0.0) return -std::numeric_limits<double>::infinity();
  if (p >= 1.0) return std::numeric_limits<double>::infinity();
  if (p < kLow) {
    const double q = std::sqrt(-2.0 * std::log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  if (p <= kHigh) {
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  }
  // The upper tail mirrors the lower one: same coefficients, with 1 - p for p and the sign turned.
  const double q = std::sqrt(-2.0 * std::log(1.0 - p));
  return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
         ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
}

// Returns a permutation and leaves the inputs as they are. Subjects equal in both time and event
// flag keep their input order.
std::vector<std::size_t> order_by_time_events_first(std::span<const double> times, const std::vector<bool>& events) {
  std::vector<std::size_t> order(times.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    if (times[i] < times[j]) return true;
    if (times[j] < times[i]) return false;
    return events[i] && !events[j];
  });
  return order;
}

bool at_or_below_half(double survival, std::uint64_t roundings) {
  // Each rounding is at most half an ulp of the value, relative.
  const double tolerance = 0.5 * static_cast<double>(roundings) * std::numeric_limits<double>::epsilon();
  return survival <= 0.5 * (1.0 + tolerance);
}

CoreResult<KaplanMeierEstimate> kaplan_meier(std::span<const double> times, const std::vector<bool>& events,
                                             double conf_level) {
  if (auto v = validate_times_events(times, events); !v) return core::fail(v.error());
  if (!(conf_level > 0.0 && conf_level < 1.0)) {
    return core::fail(CoreError::validation("conf_level must be in (0, 1)"));
  }
  KaplanMeierEstimate est;
  est.n = times.size();
  est.n_events = static_cast<std::uint64_t>(std::count(events.begin(), events.end(), true));
  est.conf_level = conf_level;

  const std::vector<std::size_t> order = order_by_time_events_first(times, events);
  // Two-sided: half of the missing probability goes to each tail.
  const double z = acklam_normal_quantile(1.0 - (1.0 - conf_level) / 2.0);

  // Between two times with censorings the product of the factors
  // (n - d) / n telescopes into survivors / at risk at the epoch's start, so
  // the curve is the survival at the last censoring times that ratio,
  // counted exactly: 629 survivors of 1,258 is 0.5, not 0.5000000000000013.
  double at_risk = static_cast<double>(times.size());
  std::uint64_t at_risk_count = times.size();
  double epoch_survival = 1.0;
  std::uint64_t epoch_at_risk = at_risk_count;
  std::uint64_t roundings = 1;  // rounding steps in the survival, for the median's comparison
  double s = 1.0;
  double greenwood = 0.0;
  std::size_t i = 0;
  while (i < order.size()) {
    const double t = times[order[i]];
    std::uint64_t d = 0;
    std::uint64_t c = 0;
    // Gathers everyone tied at t. Those censored at t still count as at risk for the events at t,
    // because the counts drop after the step is recorded.
    while (i < order.size() && times[order[i]] == t) {
      if (events[order[i]])
        ++d;
      else
        ++c;
      ++i;
    }
    if (d > 0) {
      const double df = static_cast<double>(d);
      // With 10 subjects and no censoring, the second single event gives 8 / 10 directly, not 0.9
      // * (8 / 9).
      s = epoch_survival * (static_cast<double>(at_risk_count - d) / static_cast<double>(epoch_at_risk));
      // Greenwood's sum. When all at risk fail the denominator would be 0; the term is left out,
      // and the variance is 0 anyway because s is 0.
      if (d < at_risk_count) greenwood = greenwood + df / ((at_risk - df) * at_risk);
      double lo = 0.0;
      double hi = 0.0;
      if (s > 0.0 && s < 1.0) {
        // Bounds are set on the log(-log s) scale, which keeps them between 0 and 1, and
        // subtracting dd there gives the upper one. For 1 event among 10 at 95%, s = 0.9 and the
        // bounds are about 0.473 and 0.985.
        const double a = std::log(s);
        const double b = std::log(-a);
        const double dd = z * std::sqrt(greenwood) / std::max(std::fabs(a), 1e-300);
        hi = std::min(1.0, std::exp(-std::exp(b - dd)));
        lo = std::min(1.0, std::exp(-std::exp(b + dd)));
      } else if (s > 0.0) {
        lo = 1.0;
        hi = 1.0;
      }
      est.steps.push_back(KaplanMeierStep{t, at_risk_count, d, c, s, s * s * greenwood, lo, hi});
      // Keeps the first time that qualifies; the median stays empty if the curve ends above one
      // half.
      if (!est.median && at_or_below_half(s, roundings)) est.median = t;
    }
    at_risk_count -= d + c;
    at_risk = static_cast<double>(at_risk_count);
    // A censoring starts a new epoch, after the at-risk count has dropped. Take an event at 1, a
    // censoring at 2 and an event at 3 among 4 subjects: the epoch restarts at 0.75 with 2 at
    // risk, so the last step is 0.75 * 1 / 2 = 0.375. The extra division and product account for
    // the 2 roundings.
    if (c > 0) {
      epoch_survival = s;
      epoch_at_risk = at_risk_count;
      roundings += 2;
    }
  }
  return est;
}

}  // namespace qx::survival
