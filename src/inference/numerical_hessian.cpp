// Finite-difference Hessians of a gradient.
#include <algorithm>
#include <cmath>
#include <string>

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

CoreResult<Eigen::MatrixXd> numerical_hessian_over(const HessianGradientFn& gradient, std::span<const double> x,
                                                   std::span<const std::size_t> free) {
  const std::size_t n = x.size();
  const std::size_t k = free.size();
  if (auto ok = check_hessian_budget(k); !ok) return core::fail(ok.error());
  auto g0 = gradient(x, kAtBase);
  if (!g0) return core::fail(g0.error());
  // Column c holds the difference quotients of step c until the matrix is
  // symmetrised in place: H(c, r) = H(r, c) = (A(c, r) + A(r, c)) * 0.5.
  Eigen::MatrixXd a(k, k);
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t c = 0; c < k; ++c) {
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
  }
  for (std::size_t c = 0; c < k; ++c) {
    a(c, c) = (a(c, c) + a(c, c)) * 0.5;
    for (std::size_t r = c + 1; r < k; ++r) a(c, r) = a(r, c) = (a(c, r) + a(r, c)) * 0.5;
  }
  return a;
}

}  // namespace qx::inference
