// Uncertainties of the hybrid fit.
#include "inference/hybrid_fit.hpp"

#include <cmath>

#include <Eigen/LU>

#include "inference/free_parameters.hpp"
#include "inference/hessian.hpp"
#include "inference/hybrid_hessian.hpp"

namespace qx::inference {

CoreResult<Eigen::MatrixXd> hessian_within_upper_bounds(const GradientFn& gradient, std::span<const double> x,
                                                        std::span<const Bound> bounds) {
  const std::size_t n = x.size();
  const std::vector<std::size_t> free = free_parameter_indices(bounds, n);
  const std::size_t m = free.size();
  if (auto ok = check_hessian_budget(m); !ok) return core::fail(ok.error());
  auto g0 = gradient(x);
  if (!g0) return core::fail(g0.error());
  Eigen::MatrixXd a(m, m);
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t r = 0; r < m; ++r) {
    const std::size_t j = free[r];
    double step = std::max(std::fabs(x[j]), 1.0) * 1e-4;
    if (j < bounds.size() && x[j] + step > bounds[j].second) step = -step;
    xp[j] = x[j] + step;
    auto g = gradient(xp);
    xp[j] = x[j];
    if (!g) return core::fail(g.error());
    if (g->size() != n || g0->size() != n) {
      return core::fail(CoreError::computation("gradient length " + std::to_string(g->size()) + " != parameter count " +
                                               std::to_string(n)));
    }
    for (std::size_t c = 0; c < m; ++c)
      a(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = ((*g)[free[c]] - (*g0)[free[c]]) / step;
  }
  Eigen::MatrixXd h(m, m);
  for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(m); ++i) {
    for (Eigen::Index k = 0; k < static_cast<Eigen::Index>(m); ++k) h(i, k) = (a(i, k) + a(k, i)) * 0.5;
  }
  return h;
}

std::optional<Eigen::MatrixXd> invert_hessian_lu(const Eigen::MatrixXd& h, std::size_t n) {
  if (n == 0) return Eigen::MatrixXd(0, 0);
  if (!h.allFinite()) return std::nullopt;
  Eigen::FullPivLU<Eigen::MatrixXd> lu(h);
  if (!lu.isInvertible()) return std::nullopt;
  Eigen::MatrixXd c = lu.inverse();
  if (!c.allFinite()) return std::nullopt;
  return c;
}

CoreResult<HybridUncertainties> hybrid_uncertainties(const GradientFn& gradient, std::span<const double> x,
                                                     std::span<const Bound> bounds) {
  const std::size_t n = x.size();
  const std::vector<std::size_t> free = free_parameter_indices(bounds, n);
  const std::size_t m = free.size();
  auto h = hessian_within_upper_bounds(gradient, x, bounds);
  if (!h) return core::fail(h.error());
  const std::vector<double> diag = diagonal_uncertainties(*h, m);
  HybridUncertainties r;
  auto c = invert_hessian_lu(*h, m);
  if (!c) {
    r.inversion_failed = true;
    r.uncertainties = spread_free(diag, free, n);
    return r;
  }
  std::vector<double> u(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double v = (*c)(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i));
    if (std::isfinite(v) && v > 0.0) {
      u[i] = std::sqrt(v);
    } else {
      u[i] = diag[i];
      r.invalid_diagonal = true;
    }
  }
  r.uncertainties = spread_free(u, free, n);
  if (!r.invalid_diagonal) r.covariance = spread_free_matrix(std::vector<double>(c->data(), c->data() + m * m), free, n);
  return r;
}

}  // namespace qx::inference
