// Finite-difference Hessians of a gradient.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/parallel.hpp"
#include "inference/hessian.hpp"

namespace qx::inference {

CoreResult<Eigen::MatrixXd> numerical_hessian_from(const GradientFn& gradient, std::span<const double> x) {
  return numerical_hessian_from(
      HessianGradientFn([&gradient](std::span<const double> p, std::size_t) { return gradient(p); }), x);
}

CoreResult<Eigen::MatrixXd> numerical_hessian_from(const HessianGradientFn& gradient, std::span<const double> x) {
  std::vector<std::size_t> all(x.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return numerical_hessian_over(gradient, x, all);
}

namespace {

// H(c, r) = H(r, c) = (A(c, r) + A(r, c)) * 0.5 in place, in strips of
// columns: the strip of column c owns every pair (r, c) with r >= c, so the
// strips touch disjoint entries.
void symmetrise_in_place(Eigen::MatrixXd& a) {
  constexpr Eigen::Index kTile = 64;
  const Eigen::Index k = a.rows();
  auto strip = [&a, k](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      const Eigen::Index c0 = static_cast<Eigen::Index>(s) * kTile, c1 = std::min(k, c0 + kTile);
      for (Eigen::Index c = c0; c < c1; ++c) a(c, c) = (a(c, c) + a(c, c)) * 0.5;
      for (Eigen::Index r0 = c0; r0 < k; r0 += kTile) {
        const Eigen::Index r1 = std::min(k, r0 + kTile);
        for (Eigen::Index c = c0; c < c1; ++c) {
          for (Eigen::Index r = std::max(r0, c + 1); r < r1; ++r) a(c, r) = a(r, c) = (a(c, r) + a(r, c)) * 0.5;
        }
      }
    }
  };
  const auto strips = static_cast<std::size_t>((k + kTile - 1) / kTile);
  if (core::in_pool_worker() || static_cast<std::size_t>(k) < core::kMatrixPassOnPoolFrom) {
    strip(0, strips);
  } else {
    core::parallel_for_pieces(strips, 1, strip);
  }
}

}  // namespace

namespace {

// The first step of coordinate i: max(|x_i|, 1) 1e-4, or 1e-4 for a NaN x_i.
// It only opens the look along the axis; the step the column keeps is taken
// from the parameter's spread (column_at_spread).
double first_step_of(double xi) { return std::isnan(xi) ? 1e-4 : std::max(std::fabs(xi), 1.0) * 1e-4; }

// The step of a column in units of the parameter's spread along its axis,
// sigma_i = 1 / sqrt(H_ii): a central difference errs by (h / w)^2 and a
// forward one by h / w, w the scale on which the curvature changes (of order
// sigma sqrt(n) for n independent observations), while rounding grows as h
// shrinks.
constexpr double kCentralSpreadStep = 1e-3;
constexpr double kForwardSpreadStep = 1e-4;
// A step within this factor of the wanted one is kept as it is (so that a
// parameter whose first step already fits its spread, as in a likelihood of
// parameters of order one, keeps its numbers), and a column is measured at
// most kMaxColumnProbes times.
constexpr double kSpreadWindow = 10.0;
constexpr int kMaxColumnProbes = 8;
// A spread wanted only to its order of magnitude (axis_spreads) takes any
// step between a millionth and one spread: the wider window.
constexpr double kRoughSpreadWindow = 1e3;

// Forms a column at the step from the parameter's spread: `probe(h)` fills
// the column at step h and returns its diagonal entry, the curvature along
// the axis there. From the first step, the column is measured again at
// `fraction` / sqrt(|curvature|) until the step lies within `window` of
// that, at most kMaxColumnProbes times (a negative curvature, away from a
// minimum or along a direction the data do not fix, still has the scale of
// its size); a curvature of 0 or one that is not finite gives no spread, and
// the column of that step stands. The step is
// then the same fraction of the spread in any unit of the parameter. A step
// taken from the spread is rounded to (xi + h) - xi, a step that xi + h
// takes exactly: at a parameter far from 0 beside a small spread the
// rounding of xi + h would otherwise enter the quotient.
template <class Probe>
CoreResult<void> column_at_spread(double xi, double first, double fraction, Probe&& probe,
                                  double window = kSpreadWindow) {
  double h = first;
  for (int k = 1;; ++k) {
    auto curvature = probe(h);
    if (!curvature) return core::fail(curvature.error());
    const double c = std::fabs(*curvature);
    if (!(c > 0.0) || !std::isfinite(c)) return {};
    const double want = fraction / std::sqrt(c);
    if (!(want > 0.0) || !std::isfinite(want)) return {};
    if ((h <= want * window && h >= want / window) || k == kMaxColumnProbes) return {};
    const double exact = std::isfinite(xi) ? (xi + want) - xi : want;
    h = exact > 0.0 ? exact : want;
  }
}

CoreResult<void> check_length(const std::vector<double>& g, const std::vector<double>& g0, std::size_t n) {
  if (g.size() != n || g0.size() != n) {
    return core::fail(CoreError::computation("gradient length " + std::to_string(g.size()) + " != parameter count " +
                                             std::to_string(n)));
  }
  return {};
}

// From this many columns on, Concurrent columns are taken on the pool: below
// it the columns' share of a fit is smaller than what starting the pool and
// handing the columns out costs (`fit` on 3 threads was slower than on one
// up to about 400 free parameters, and faster from about 650 on).
constexpr std::size_t kConcurrentColumnsFrom = 512;

// Fills the k columns by column(c, xp) -> CoreResult<void>, xp being a copy
// of x that the call may change and must restore; then symmetrises. On the
// pool with Concurrent (outside a parallel section) from
// kConcurrentColumnsFrom columns on, else in order; either way the first
// failing column's error.
template <class Column>
CoreResult<Eigen::MatrixXd> form_hessian(Eigen::MatrixXd& a, std::span<const double> x, std::size_t k,
                                         HessianColumns columns, Column&& column) {
  if (columns == HessianColumns::Concurrent && k >= kConcurrentColumnsFrom && core::pool_size() > 1 &&
      !core::in_pool_worker()) {
    auto ok = core::try_parallel_for(k, [&](std::size_t c) {
      std::vector<double> xp(x.begin(), x.end());
      return column(c, xp);
    });
    if (!ok) return core::fail(ok.error());
  } else {
    std::vector<double> xp(x.begin(), x.end());
    for (std::size_t c = 0; c < k; ++c) {
      if (auto ok = column(c, xp); !ok) return core::fail(ok.error());
    }
  }
  symmetrise_in_place(a);
  return std::move(a);
}

}  // namespace

CoreResult<Eigen::MatrixXd> numerical_hessian_over(const HessianGradientFn& gradient, std::span<const double> x,
                                                   std::span<const std::size_t> free, HessianColumns columns) {
  const std::size_t n = x.size();
  const std::size_t k = free.size();
  if (auto ok = check_hessian_budget(k); !ok) return core::fail(ok.error());
  auto g0 = gradient(x, kAtBase);
  if (!g0) return core::fail(g0.error());
  // Column c holds the difference quotients of step c until the matrix is
  // symmetrised in place.
  Eigen::MatrixXd a(k, k);
  return form_hessian(a, x, k, columns, [&](std::size_t c, std::vector<double>& xp) -> CoreResult<void> {
    const std::size_t i = free[c];
    return column_at_spread(x[i], first_step_of(x[i]), kForwardSpreadStep, [&](double h) -> CoreResult<double> {
      xp[i] = x[i] + h;
      auto gp = gradient(xp, i);
      xp[i] = x[i];
      if (!gp) return core::fail(gp.error());
      if (auto ok = check_length(*gp, *g0, n); !ok) return core::fail(ok.error());
      for (std::size_t r = 0; r < k; ++r) a(r, c) = ((*gp)[free[r]] - (*g0)[free[r]]) / h;
      return a(c, c);
    });
  });
}

namespace {

// The column of coordinate i at step h by central differences inside the
// bounds b of x_i: out(r, value) for each row r, the entry of coordinate
// rows[r]. Both sides (central), above only or below only (one-sided of
// second order), or the forward quotient when neither side has room. xp is a
// copy of x, restored on return. `bend`, when given, receives the second
// difference of the diagonal's gradient entry over the step, divided by h
// (h times its third derivative along the axis; NaN for the forward
// quotient, which has no second difference).
template <class Out>
CoreResult<void> central_column(const HessianGradientFn& gradient, std::span<const double> x, std::vector<double>& xp,
                                std::size_t i, double h, Bound b, const std::vector<double>& g0,
                                std::span<const std::size_t> rows, Out&& out, double* bend = nullptr) {
  const std::size_t n = x.size();
  auto at = [&](double xi) {
    xp[i] = xi;
    auto g = gradient(xp, i);
    xp[i] = x[i];
    if (g) {
      if (auto ok = check_length(*g, g0, n); !ok) return CoreResult<std::vector<double>>(core::fail(ok.error()));
    }
    return g;
  };
  const auto [lo, hi] = b;
  const bool room_below = x[i] - h >= lo, room_above = x[i] + h <= hi;
  if (room_below && room_above) {
    auto gp = at(x[i] + h);
    if (!gp) return core::fail(gp.error());
    auto gm = at(x[i] - h);
    if (!gm) return core::fail(gm.error());
    for (std::size_t r = 0; r < rows.size(); ++r) out(r, ((*gp)[rows[r]] - (*gm)[rows[r]]) / (2.0 * h));
    if (bend) *bend = ((*gp)[i] - 2.0 * g0[i] + (*gm)[i]) / h;
  } else if (x[i] + 2.0 * h <= hi) {
    auto g1 = at(x[i] + h);
    if (!g1) return core::fail(g1.error());
    auto g2 = at(x[i] + 2.0 * h);
    if (!g2) return core::fail(g2.error());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t j = rows[r];
      out(r, (-3.0 * g0[j] + 4.0 * (*g1)[j] - (*g2)[j]) / (2.0 * h));
    }
    if (bend) *bend = (g0[i] - 2.0 * (*g1)[i] + (*g2)[i]) / h;
  } else if (x[i] - 2.0 * h >= lo) {
    auto g1 = at(x[i] - h);
    if (!g1) return core::fail(g1.error());
    auto g2 = at(x[i] - 2.0 * h);
    if (!g2) return core::fail(g2.error());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t j = rows[r];
      out(r, (3.0 * g0[j] - 4.0 * (*g1)[j] + (*g2)[j]) / (2.0 * h));
    }
    if (bend) *bend = (g0[i] - 2.0 * (*g1)[i] + (*g2)[i]) / h;
  } else {
    auto gp = at(x[i] + h);
    if (!gp) return core::fail(gp.error());
    for (std::size_t r = 0; r < rows.size(); ++r) out(r, ((*gp)[rows[r]] - g0[rows[r]]) / h);
    if (bend) *bend = std::numeric_limits<double>::quiet_NaN();
  }
  return {};
}

// The share by which the curvature changes over one step of a central
// column (numerical_hessian_central): above kBendLimit the column is formed
// again at the step that brings it to kBendTarget, never shorter than
// kMinBendShrink of the first step.
constexpr double kBendLimit = 2e-4;
constexpr double kBendTarget = 2e-5;
constexpr double kMinBendShrink = 1e-4;
// A column formed again is kept when its share fell to at most this
// multiple of what the shorter step should give (h2 / h of the first), or
// when both shares lie above kAcrossKink: the slope's jump across a kink
// rules both differences, and the shorter step's larger quotient holds the
// parameter on its kink more firmly for the others' covariance (their
// covariance with it held, to the share of the others' coupling to it that
// the quotient leaves).
constexpr double kBendFallSlack = 4.0;
constexpr double kAcrossKink = 1.0;

double bend_share(double bend, double diagonal) {
  const double b = std::fabs(bend) / std::fabs(diagonal);
  return std::isfinite(b) ? b : 0.0;
}

Bound bound_of(std::span<const Bound> bounds, std::size_t i) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return i < bounds.size() ? bounds[i] : Bound{-inf, inf};
}

}  // namespace

CoreResult<Eigen::MatrixXd> numerical_hessian_central(const HessianGradientFn& gradient, std::span<const double> x,
                                                      std::span<const std::size_t> free, std::span<const Bound> bounds,
                                                      HessianColumns columns, HessianSteps steps) {
  const std::size_t k = free.size();
  if (auto ok = check_hessian_budget(k); !ok) return core::fail(ok.error());
  auto g0 = gradient(x, kAtBase);
  if (!g0) return core::fail(g0.error());
  Eigen::MatrixXd a(k, k);
  return form_hessian(a, x, k, columns, [&](std::size_t c, std::vector<double>& xp) -> CoreResult<void> {
    const std::size_t i = free[c];
    const Bound b = bound_of(bounds, i);
    const auto col = static_cast<Eigen::Index>(c);
    double h = 0.0;
    double bend = 0.0;
    auto ok = column_at_spread(x[i], first_step_of(x[i]), kCentralSpreadStep, [&](double step) -> CoreResult<double> {
      h = step;
      auto ok = central_column(
          gradient, x, xp, i, step, b, *g0, free, [&](std::size_t r, double v) { a(static_cast<Eigen::Index>(r), col) = v; },
          &bend);
      if (!ok) return core::fail(ok.error());
      return a(col, col);
    });
    if (!ok || steps != HessianSteps::CurvatureScale) return ok;
    const double share = bend_share(bend, a(col, col));
    if (!(share > kBendLimit)) return {};
    // The step at which the curvature changes by kBendTarget of itself.
    const double want = h * std::max(kBendTarget / share, kMinBendShrink);
    const double exact = std::isfinite(x[i]) ? (x[i] + want) - x[i] : want;
    const double h2 = exact > 0.0 ? exact : want;
    Eigen::VectorXd shorter(static_cast<Eigen::Index>(k));
    double bend2 = 0.0;
    auto again = central_column(
        gradient, x, xp, i, h2, b, *g0, free, [&](std::size_t r, double v) { shorter(static_cast<Eigen::Index>(r)) = v; },
        &bend2);
    if (!again) return core::fail(again.error());
    // Kept where the change fell with the step, as a smooth likelihood's
    // does, or where a kink's jump rules both.
    const double share2 = bend_share(bend2, shorter(col));
    if (share2 <= kBendFallSlack * share * (h2 / h) || (share > kAcrossKink && share2 > kAcrossKink)) {
      a.col(col) = shorter;
    }
    return {};
  });
}

CoreResult<std::vector<double>> axis_spreads(const HessianGradientFn& gradient, std::span<const double> x,
                                             std::span<const std::size_t> free, std::span<const Bound> bounds) {
  auto g0 = gradient(x, kAtBase);
  if (!g0) return core::fail(g0.error());
  const std::size_t n = x.size();
  std::vector<double> spread(free.size(), std::numeric_limits<double>::quiet_NaN());
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t c = 0; c < free.size(); ++c) {
    const std::size_t i = free[c];
    const auto [lo, hi] = bound_of(bounds, i);
    double curvature = 0.0;
    // One forward difference a measurement, turned back where the upper
    // bound leaves no room, and where neither side has room for the step,
    // half the larger room.
    auto ok = column_at_spread(
        x[i], first_step_of(x[i]), kCentralSpreadStep,
        [&](double h) -> CoreResult<double> {
          double step = h;
          if (x[i] + h > hi) step = x[i] - h >= lo ? -h : (hi - x[i] >= x[i] - lo ? 0.5 : -0.5) * std::max(hi - x[i], x[i] - lo);
          if (!(step != 0.0) || !std::isfinite(step)) return 0.0;
          xp[i] = x[i] + step;
          auto g = gradient(xp, i);
          xp[i] = x[i];
          if (!g) return core::fail(g.error());
          if (auto ok = check_length(*g, *g0, n); !ok) return core::fail(ok.error());
          curvature = ((*g)[i] - (*g0)[i]) / step;
          return curvature;
        },
        kRoughSpreadWindow);
    if (!ok) return core::fail(ok.error());
    const double size = std::fabs(curvature);
    if (size > 0.0 && std::isfinite(size)) spread[c] = 1.0 / std::sqrt(size);
  }
  return spread;
}

}  // namespace qx::inference
