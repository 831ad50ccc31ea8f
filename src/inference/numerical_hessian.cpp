// Finite-difference Hessians of a gradient.
#include <algorithm>
#include <cmath>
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

CoreResult<Eigen::MatrixXd> numerical_hessian_over(const HessianGradientFn& gradient, std::span<const double> x,
                                                   std::span<const std::size_t> free, HessianColumns columns) {
  const std::size_t n = x.size();
  const std::size_t k = free.size();
  if (auto ok = check_hessian_budget(k); !ok) return core::fail(ok.error());
  auto g0 = gradient(x, kAtBase);
  if (!g0) return core::fail(g0.error());
  // Column c holds the difference quotients of step c until the matrix is
  // symmetrised in place. Each column is formed from its own copy of x, so
  // the columns may be formed in any order and on any thread.
  Eigen::MatrixXd a(k, k);
  auto column = [&](std::size_t c, std::vector<double>& xp) -> CoreResult<void> {
    const std::size_t i = free[c];
    const double h = std::isnan(x[i]) ? 1e-4 : std::max(std::fabs(x[i]), 1.0) * 1e-4;
    xp[i] = x[i] + h;
    auto gp = gradient(xp, i);
    xp[i] = x[i];
    if (!gp) return core::fail(gp.error());
    if (gp->size() != n || g0->size() != n) {
      return core::fail(CoreError::computation("gradient length " + std::to_string(gp->size()) +
                                               " != parameter count " + std::to_string(n)));
    }
    for (std::size_t r = 0; r < k; ++r) a(r, c) = ((*gp)[free[r]] - (*g0)[free[r]]) / h;
    return {};
  };
  if (columns == HessianColumns::Concurrent && !core::in_pool_worker()) {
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
  return a;
}

}  // namespace qx::inference
