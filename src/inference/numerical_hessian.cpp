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
  if (core::in_pool_worker()) {
    strip(0, strips);
  } else {
    core::parallel_for_pieces(strips, 1, strip);
  }
}

}  // namespace

namespace {

// The step of coordinate i: max(|x_i|, 1) 1e-4, or 1e-4 for a NaN x_i.
double step_of(double xi) { return std::isnan(xi) ? 1e-4 : std::max(std::fabs(xi), 1.0) * 1e-4; }

CoreResult<void> check_length(const std::vector<double>& g, const std::vector<double>& g0, std::size_t n) {
  if (g.size() != n || g0.size() != n) {
    return core::fail(CoreError::computation("gradient length " + std::to_string(g.size()) + " != parameter count " +
                                             std::to_string(n)));
  }
  return {};
}

// Fills the k columns by column(c, xp) -> CoreResult<void>, xp being a copy
// of x that the call may change and must restore; then symmetrises. On the
// pool with Concurrent (outside a parallel section), else in order; either
// way the first failing column's error.
template <class Column>
CoreResult<Eigen::MatrixXd> form_hessian(Eigen::MatrixXd& a, std::span<const double> x, std::size_t k,
                                         HessianColumns columns, Column&& column) {
  if (columns == HessianColumns::Concurrent && core::pool_size() > 1 && !core::in_pool_worker()) {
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
    const double h = step_of(x[i]);
    xp[i] = x[i] + h;
    auto gp = gradient(xp, i);
    xp[i] = x[i];
    if (!gp) return core::fail(gp.error());
    if (auto ok = check_length(*gp, *g0, n); !ok) return ok;
    for (std::size_t r = 0; r < k; ++r) a(r, c) = ((*gp)[free[r]] - (*g0)[free[r]]) / h;
    return {};
  });
}

CoreResult<Eigen::MatrixXd> numerical_hessian_central(const HessianGradientFn& gradient, std::span<const double> x,
                                                      std::span<const std::size_t> free, std::span<const Bound> bounds,
                                                      HessianColumns columns) {
  const std::size_t n = x.size();
  const std::size_t k = free.size();
  if (auto ok = check_hessian_budget(k); !ok) return core::fail(ok.error());
  auto g0 = gradient(x, kAtBase);
  if (!g0) return core::fail(g0.error());
  Eigen::MatrixXd a(k, k);
  return form_hessian(a, x, k, columns, [&](std::size_t c, std::vector<double>& xp) -> CoreResult<void> {
    const std::size_t i = free[c];
    const double h = step_of(x[i]);
    const double lo = i < bounds.size() ? bounds[i].first : -std::numeric_limits<double>::infinity();
    const double hi = i < bounds.size() ? bounds[i].second : std::numeric_limits<double>::infinity();
    auto at = [&](double xi) {
      xp[i] = xi;
      auto g = gradient(xp, i);
      xp[i] = x[i];
      if (g) {
        if (auto ok = check_length(*g, *g0, n); !ok) return CoreResult<std::vector<double>>(core::fail(ok.error()));
      }
      return g;
    };
    // Which side the two evaluations lie on: both (central), above only,
    // below only, or the forward quotient when neither side has room.
    const bool room_below = x[i] - h >= lo, room_above = x[i] + h <= hi;
    if (room_below && room_above) {
      auto gp = at(x[i] + h);
      if (!gp) return core::fail(gp.error());
      auto gm = at(x[i] - h);
      if (!gm) return core::fail(gm.error());
      for (std::size_t r = 0; r < k; ++r) a(r, c) = ((*gp)[free[r]] - (*gm)[free[r]]) / (2.0 * h);
    } else if (x[i] + 2.0 * h <= hi) {
      auto g1 = at(x[i] + h);
      if (!g1) return core::fail(g1.error());
      auto g2 = at(x[i] + 2.0 * h);
      if (!g2) return core::fail(g2.error());
      for (std::size_t r = 0; r < k; ++r) {
        const std::size_t j = free[r];
        a(r, c) = (-3.0 * (*g0)[j] + 4.0 * (*g1)[j] - (*g2)[j]) / (2.0 * h);
      }
    } else if (x[i] - 2.0 * h >= lo) {
      auto g1 = at(x[i] - h);
      if (!g1) return core::fail(g1.error());
      auto g2 = at(x[i] - 2.0 * h);
      if (!g2) return core::fail(g2.error());
      for (std::size_t r = 0; r < k; ++r) {
        const std::size_t j = free[r];
        a(r, c) = (3.0 * (*g0)[j] - 4.0 * (*g1)[j] + (*g2)[j]) / (2.0 * h);
      }
    } else {
      auto gp = at(x[i] + h);
      if (!gp) return core::fail(gp.error());
      for (std::size_t r = 0; r < k; ++r) a(r, c) = ((*gp)[free[r]] - (*g0)[free[r]]) / h;
    }
    return {};
  });
}

}  // namespace qx::inference
