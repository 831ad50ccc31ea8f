// The search for where a falling CLs curve crosses alpha: the checks of the
// search's settings, the bracket (widened by doubling while the curve is
// still above alpha at its upper end, never past the POI's upper bound) and
// Brent's method inside it (inverse quadratic and secant steps where they
// shrink the bracket fast enough, bisection where they do not; R. P. Brent,
// "Algorithms for Minimization without Derivatives", 1973, ch. 4), to the
// relative bracket width rtol. Points of the curve already known (from an
// earlier search over the same fits) set the first bracket without being
// evaluated again.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/number_text.hpp"
#include "core/progress.hpp"

namespace qx::inference::detail {

using core::CoreResult;

// The bracket [lo, hi] is close enough when its width is below rtol times
// its larger end, or when no double lies strictly between its ends (the
// crossing is then known to the last bit, whatever rtol asks). The width is
// measured against the bracket alone, never against a floor in the POI's
// own unit: a POI whose limit lies at 1e-6 is found to the same relative
// precision as one at 1e6.
inline bool bracket_closed(double lo, double hi, double rtol) {
  const double mid = (lo + hi) * 0.5;
  return std::fabs(hi - lo) < rtol * std::max(std::fabs(lo), std::fabs(hi)) || mid <= lo || mid >= hi;
}

inline CoreResult<void> check_alpha(double alpha) {
  if (!(alpha > 0.0 && alpha < 1.0)) {
    return core::fail(core::CoreError::validation("alpha must be in (0,1), got " + core::format_shortest(alpha)));
  }
  return {};
}

// A relative tolerance is a finite number >= 0 (0 asks for the crossing to
// the last bit).
inline CoreResult<void> check_rtol(double rtol) {
  if (!(rtol >= 0.0 && std::isfinite(rtol))) {
    return core::fail(
        core::CoreError::validation("rtol must be a finite number >= 0, got " + core::format_shortest(rtol)));
  }
  return {};
}

// What a search reports in its messages: the curve ("observed" or e.g.
// "expected (n=+2)"), the name of its function in the bracket messages
// ("CLs" for the observed curve, "f" for an expected one), and the POI with
// its upper bound (the ceiling of the widening).
struct CurveText {
  std::string curve;
  std::string function;
  std::string poi;
  double ceiling = std::numeric_limits<double>::infinity();
};

// The outcome of one search: the crossing, and the upper end of the bracket
// it was searched in after widening. A curve still above alpha at the POI's
// upper bound (CurveText::ceiling) has no crossing the model allows: then
// `beyond` is set, `mu` is NaN, `hi` is the bound and `at_ceiling` the
// curve's value there.
struct Crossing {
  double mu = 0.0;
  double hi = 0.0;
  bool beyond = false;
  double at_ceiling = 0.0;
};

// Why a search found no crossing below the POI's upper bound, naming the
// bound and the curve's value there: "Failed to bracket limit: CLs(hi)=..."
// for the observed curve, "Failed to bracket the expected (n=-2) limit:
// f(hi)=..." for an expected one.
inline std::string beyond_ceiling_text(const CurveText& text, double alpha, double at_ceiling) {
  using core::format_shortest;
  const std::string head =
      text.function == "CLs" ? "Failed to bracket limit: " : "Failed to bracket the " + text.curve + " limit: ";
  return head + text.function + "(hi)=" + format_shortest(at_ceiling) + " still > alpha=" + format_shortest(alpha) +
         " at the upper bound " + format_shortest(text.ceiling) + " of the POI '" + text.poi +
         "': the limit lies beyond the POI's range (widen its bounds in the workspace to search further)";
}

// The points of a curve evaluated so far, by mu.
using CurvePoints = std::map<double, double>;

// Where the falling curve f (CoreResult<double>(mu)) crosses alpha in
// [lo, hi], lo already raised to 0 by the caller: f(lo) >= alpha is
// required; hi is doubled while f(hi) > alpha, at most 50 times and never
// past text.ceiling (the POI's upper bound; a curve still above alpha there
// has no crossing the model allows, and the outcome says so: see
// Crossing::beyond); Brent's method then closes the bracket
// to rtol (bracket_closed) within max_iter steps, or the search fails. Every
// value of f goes into `known`, and a point found there is not evaluated
// again. A bracket that closes with the curve at 0 on its lower side is a
// jump of the curve across alpha, no crossing, and fails.
template <class F>
CoreResult<Crossing> solve_crossing(F&& f, double alpha, double lo, double hi, double rtol, unsigned max_iter,
                                    const CurveText& text, CurvePoints& known) {
  using core::CoreError;
  using core::format_shortest;
  if (lo >= hi || !std::isfinite(lo) || !std::isfinite(hi)) {
    return core::fail(
        CoreError::validation("Invalid bracket: lo=" + format_shortest(lo) + " hi=" + format_shortest(hi)));
  }
  const auto value = [&](double mu) -> CoreResult<double> {
    if (const auto it = known.find(mu); it != known.end()) return it->second;
    auto v = f(mu);
    if (!v) return v;
    known.emplace(mu, *v);
    core::progress::step(core::progress::Unit::limit_step);
    return v;
  };
  auto f_lo = value(lo);
  if (!f_lo) return core::fail(f_lo.error());
  const std::string& name = text.function;
  if (*f_lo < alpha) {
    return core::fail(CoreError::validation("Lower bracket does not satisfy " + name + "(lo) >= alpha: " + name + "(" +
                                            format_shortest(lo) + ")=" + format_shortest(*f_lo) + " < " +
                                            format_shortest(alpha)));
  }
  // The first bracket: the known points between lo and hi narrow it, the
  // lowest known point at or below alpha (above lo) closing it from above.
  double a = lo;
  double fa = *f_lo;
  std::optional<std::pair<double, double>> below;
  for (const auto& [mu, v] : known) {
    if (!(mu > lo)) continue;
    if (v <= alpha) {
      below.emplace(mu, v);
      break;
    }
    a = mu;
    fa = v;
  }
  double b = 0.0;
  double fb = 0.0;
  double widened = hi;
  if (below) {
    std::tie(b, fb) = *below;
    widened = std::max(hi, b);
  } else {
    b = std::max(hi, a);
    if (b == a) b = std::min(2.0 * a, text.ceiling);
    auto f_b = value(b);
    if (!f_b) return core::fail(f_b.error());
    fb = *f_b;
    for (int k = 0; fb > alpha; ++k) {
      if (!(b < text.ceiling)) {
        return Crossing{std::numeric_limits<double>::quiet_NaN(), std::max(hi, b), true, fb};
      }
      if (k == 50) {
        const std::string head = text.function == "CLs" ? "Failed to bracket limit: "
                                                        : "Failed to bracket the " + text.curve + " limit: ";
        return core::fail(CoreError::validation(head + name + "(hi)=" + format_shortest(fb) + " still > alpha=" +
                                                format_shortest(alpha) + " after expansions"));
      }
      a = b;
      fa = fb;
      b = std::min(2.0 * b, text.ceiling);
      auto next = value(b);
      if (!next) return core::fail(next.error());
      fb = *next;
    }
    widened = std::max(hi, b);
  }
  // Brent's method on g = ln(f / alpha) over the bracket [a, b] (g(a) > 0 >=
  // g(b)), in the form of scipy's brentq: `cur` is the best point so far,
  // `blk` the other end of the bracket, `pre` the previous point. A CLs
  // curve falls about as exp(-q_mu / 2), so its logarithm is nearly a
  // quadratic in mu, which the interpolating steps follow closely; the
  // crossing is the same.
  const auto g_of = [&](double v) { return std::log(std::max(v, 1e-300) / alpha); };
  double xpre = a, xcur = b, gpre = g_of(fa), gcur = g_of(fb);
  double xblk = 0.0, gblk = 0.0, spre = 0.0, scur = 0.0;
  const auto closed = [&] { return gcur == 0.0 || bracket_closed(std::min(xcur, xblk), std::max(xcur, xblk), rtol); };
  bool done = false;
  for (unsigned it = 0;; ++it) {
    if (gpre != 0.0 && gcur != 0.0 && std::signbit(gpre) != std::signbit(gcur)) {
      xblk = xpre;
      gblk = gpre;
      spre = scur = xcur - xpre;
    }
    if (std::fabs(gblk) < std::fabs(gcur)) {
      xpre = xcur, xcur = xblk, xblk = xpre;
      gpre = gcur, gcur = gblk, gblk = gpre;
    }
    if (closed()) {
      done = true;
      break;
    }
    if (it >= max_iter) break;
    // Half the width rtol asks for (bracket_closed), and never below a few
    // units in the last place of the point, so that every step moves it.
    const double delta = std::max(0.5 * rtol * std::max(std::fabs(xcur), std::fabs(xblk)),
                                  4.0 * std::numeric_limits<double>::epsilon() * std::max(std::fabs(xcur), 1e-300));
    const double sbis = 0.5 * (xblk - xcur);
    if (std::fabs(sbis) <= delta) {
      // A bracket narrower than the least step: halved (it closes once no
      // double lies between its ends).
      spre = scur = sbis;
    } else if (std::fabs(spre) > delta && std::fabs(gcur) < std::fabs(gpre)) {
      double stry = 0.0;
      if (xpre == xblk) {
        stry = -gcur * (xcur - xpre) / (gcur - gpre);
      } else {
        const double dpre = (gpre - gcur) / (xpre - xcur);
        const double dblk = (gblk - gcur) / (xblk - xcur);
        stry = -gcur * (gblk * dblk - gpre * dpre) / (dblk * dpre * (gblk - gpre));
      }
      if (std::isfinite(stry) && 2.0 * std::fabs(stry) < std::min(std::fabs(spre), 3.0 * std::fabs(sbis) - delta)) {
        spre = scur;
        scur = stry;
      } else {
        spre = scur = sbis;
      }
    } else {
      spre = scur = sbis;
    }
    xpre = xcur;
    gpre = gcur;
    xcur += std::fabs(scur) > delta || std::fabs(sbis) <= delta ? scur : (sbis > 0.0 ? delta : -delta);
    auto next = value(xcur);
    if (!next) return core::fail(next.error());
    gcur = g_of(*next);
  }
  const double lo_end = gcur == 0.0 ? xcur : std::min(xcur, xblk);
  const double hi_end = gcur == 0.0 ? xcur : std::max(xcur, xblk);
  if (!done) {
    return core::fail(CoreError::computation(
        text.curve + " limit not found to rtol=" + format_shortest(rtol) + " within max_iter=" +
        std::to_string(max_iter) + " steps: the crossing lies between lo=" + format_shortest(lo_end) +
        " and hi=" + format_shortest(hi_end)));
  }
  // The upper end's value is at or below alpha; 0 there, a bracket's width
  // from a value above alpha, is a jump of the curve, not a crossing.
  const double at_hi = known.at(hi_end);
  const double at_lo = known.at(lo_end);
  if (gcur != 0.0 && at_hi <= 0.0) {
    return core::fail(CoreError::computation(
        "the " + text.curve + " CLs jumps from " + format_shortest(at_lo) + " at mu=" + format_shortest(lo_end) +
        " to " + format_shortest(at_hi) + " at mu=" + format_shortest(hi_end) + " without crossing alpha=" +
        format_shortest(alpha) + ": no limit"));
  }
  return Crossing{xcur, widened};
}

}  // namespace qx::inference::detail
