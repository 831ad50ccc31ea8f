// The crossing of a profile with Delta 2NLL = 1, and what the fit result
// takes from it.
#include "inference/profile_interval.hpp"

#include <algorithm>
#include <tuple>

#include "core/number_text.hpp"

namespace qx::inference::detail {

namespace {

// The crossing is found to this in twice the NLL (a width to 5e-4 of
// itself), or to this fraction of its width.
constexpr double kLevelTolerance = 1e-3;
constexpr double kWidthTolerance = 1e-9;
// A held fit this much below the best fit, in twice the NLL, found a lower
// minimum.
constexpr double kLower = 1e-6;
// The bracket grows from the first guess at most this many times (by a
// factor of 1.2 or more each) before the side is given up.
constexpr int kMaxDoublings = 60;

const char* reason_text(ProfileReason r) {
  switch (r) {
    case ProfileReason::OnKink:
      return "on a kink";
    case ProfileReason::CoupledToKink:
      return "its Hessian number depends on the side of a kink";
    case ProfileReason::NotPositiveDefinite:
      return "the Hessian is not positive definite along it";
    case ProfileReason::HeldAtBound:
      return "on its bound";
  }
  return "";
}

}  // namespace

bool unbounded_within_range(const SideCrossing& down, const SideCrossing& up) {
  return down.at_bound && up.at_bound && (down.width > 0.0 || up.width > 0.0);
}

SideCrossing profile_crossing(const std::function<CoreResult<double>(double)>& rise, double guess, double room) {
  SideCrossing out;
  if (!(room > 0.0)) {
    out.width = 0.0;
    out.at_bound = true;
    return out;
  }
  // g(t) = sqrt(rise(t)) - 1, about linear in t where the profile is about
  // quadratic: its root is the crossing.
  auto level = [&](double t) -> std::optional<double> {
    auto r = rise(t);
    if (!r) {
      out.error = r.error().to_string();
      return std::nullopt;
    }
    if (*r < -kLower) out.lower_minimum = true;
    return std::sqrt(std::max(*r, 0.0)) - 1.0;
  };
  auto close = [](double g) { return std::fabs((g + 1.0) * (g + 1.0) - 1.0) <= kLevelTolerance; };
  // Below the level: grow from the guess, each step where the quadratic
  // through 0 and the last value puts the crossing (a little beyond it, at
  // least 1.2 and at most 10 times the last), up to the bound.
  double lo = 0.0, g_lo = -1.0;
  double hi = std::min(guess, room), g_hi = 0.0;
  for (int i = 0;; ++i) {
    const auto g = level(hi);
    if (!g) return out;
    if (close(*g)) {
      out.width = hi;
      return out;
    }
    if (*g > 0.0) {
      g_hi = *g;
      break;
    }
    lo = hi, g_lo = *g;
    if (hi >= room || i == kMaxDoublings) {
      out.width = hi >= room ? room : std::numeric_limits<double>::quiet_NaN();
      out.at_bound = hi >= room;
      return out;
    }
    const double factor = *g > -1.0 ? 1.05 / (*g + 1.0) : 10.0;
    hi = std::min(hi * std::clamp(factor, 1.2, 10.0), room);
  }
  // The root within [lo, hi]: secant steps on g, the end that stays twice
  // in a row halved (Illinois).
  int kept_side = 0;
  for (int i = 0; i < 100 && hi - lo > kWidthTolerance * hi; ++i) {
    double t = hi - g_hi * (hi - lo) / (g_hi - g_lo);
    if (!(t > lo && t < hi)) t = 0.5 * (lo + hi);
    const auto g = level(t);
    if (!g) return out;
    if (close(*g)) {
      out.width = t;
      return out;
    }
    if (*g < 0.0) {
      lo = t, g_lo = *g;
      if (kept_side == 1) g_hi *= 0.5;
      kept_side = 1;
    } else {
      hi = t, g_hi = *g;
      if (kept_side == -1) g_lo *= 0.5;
      kept_side = -1;
    }
  }
  out.width = 0.5 * (lo + hi);
  return out;
}

std::vector<double> regression_start(const FitResult& fit, std::span<const Bound> bounds, std::size_t i,
                                     std::span<const double> from, double value) {
  std::vector<double> start(from.begin(), from.end());
  const std::size_t n = start.size();
  if (i >= n) return start;
  const double shift = value - start[i];
  start[i] = value;
  if (!fit.covariance || fit.covariance->size() != n * n) return start;
  const std::vector<double>& c = *fit.covariance;
  const double v = c[i * n + i];
  if (!(v > 0.0) || !std::isfinite(v)) return start;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == i) continue;
    double to = start[j] + c[i * n + j] / v * shift;
    if (!std::isfinite(to)) continue;
    if (j < bounds.size()) to = std::clamp(to, bounds[j].first, bounds[j].second);
    start[j] = to;
  }
  return start;
}

void apply_crossings(FitResult& fit, std::span<const SideCrossing> down, std::span<const SideCrossing> up) {
  const std::size_t n = fit.parameters.size();
  for (std::size_t j = 0; j < fit.profile_intervals.size(); ++j) {
    ProfileInterval& e = fit.profile_intervals[j];
    e.sigma_down = down[j].width;
    e.sigma_up = up[j].width;

    // At a bound the interval reaches into the range alone. A profile that
    // rises by less than 1 from one bound to the other gives no width of
    // the likelihood's: the number would be the bounds' alone.
    double sigma = 0.5 * (e.sigma_down + e.sigma_up);
    if (e.sigma_down == 0.0) sigma = e.sigma_up;
    if (e.sigma_up == 0.0) sigma = e.sigma_down;
    if (unbounded_within_range(down[j], up[j])) sigma = std::numeric_limits<double>::quiet_NaN();
    const std::size_t i = e.index;
    if (i >= n || i >= fit.uncertainties.size()) continue;
    if (fit.covariance && fit.covariance->size() == n * n) scale_to_uncertainty(*fit.covariance, n, i, sigma);
    fit.uncertainties[i] = sigma;
    for (KinkInterval& k : fit.on_kink) {
      if (k.index != i) continue;
      k.sigma_down = e.sigma_down;
      k.sigma_up = e.sigma_up;
    }
  }
}

std::string profile_summary(const FitResult& fit, std::span<const std::string> names) {
  std::string listed;
  for (const ProfileInterval& e : fit.profile_intervals) {
    if (!listed.empty()) listed += ", ";
    listed += "'" + (e.index < names.size() ? names[e.index] : "#" + std::to_string(e.index)) + "' (" +
              reason_text(e.reason) + ")";
  }
  if (listed.empty()) return listed;
  return "the Hessian at the best fit cannot stand for the likelihood of " + listed +
         ": their uncertainties are profile intervals, where twice the NLL with the others fitted again rises by 1";
}

std::vector<std::string> profile_warnings(const FitResult& fit, std::span<const std::string> names,
                                          std::span<const SideCrossing> down, std::span<const SideCrossing> up) {
  std::vector<std::string> out;
  auto name_of = [&](std::size_t i) { return i < names.size() ? names[i] : "#" + std::to_string(i); };
  for (std::size_t j = 0; j < fit.profile_intervals.size(); ++j) {
    const ProfileInterval& e = fit.profile_intervals[j];
    const std::string name = name_of(e.index);
    const bool unbounded = unbounded_within_range(down[j], up[j]);
    if (unbounded) {
      out.push_back("parameter '" + name +
                    "': its profile rises by less than 1 in twice the NLL between its bounds: the data do not "
                    "determine it within its range, so its uncertainty is null");
    }
    for (const auto& [side, width, what, bound] : {std::tuple{&down[j], e.sigma_down, "below", "lower"},
                                                   std::tuple{&up[j], e.sigma_up, "above", "upper"}}) {
      if (!unbounded && side->at_bound && width > 0.0) {
        out.push_back("parameter '" + name + "': its profile rises by less than 1 in twice the NLL up to its " +
                      bound + " bound: its interval " + what + " the best fit ends there");
      }
      if (std::isfinite(width)) continue;
      out.push_back("parameter '" + name + "': its profile could not be followed " + what + " the best fit" +
                    (side->error.empty() ? std::string() : " (" + side->error + ")") + ": its uncertainty is null");
    }
    if (down[j].lower_minimum || up[j].lower_minimum) {
      out.push_back("parameter '" + name +
                    "': a fit with it held beside the best fit has a lower NLL than the best fit: the fit did not "
                    "reach the lowest minimum");
    }
  }
  return out;
}

}  // namespace qx::inference::detail
