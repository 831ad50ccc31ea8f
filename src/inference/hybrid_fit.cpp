// Uncertainties of the hybrid fit.
#include "inference/hybrid_fit.hpp"

#include <cmath>
#include <limits>

#include <Eigen/Cholesky>
#include <Eigen/LU>

#include "inference/bound_covariance.hpp"
#include "inference/free_parameters.hpp"
#include "inference/hessian.hpp"
#include "inference/hybrid_hessian.hpp"
#include "inference/sandwich_covariance.hpp"

namespace qx::inference {

std::optional<Eigen::MatrixXd> invert_hessian_lu(const Eigen::MatrixXd& h, std::size_t n) {
  if (n == 0) return Eigen::MatrixXd(0, 0);
  if (!h.allFinite()) return std::nullopt;
  // The LU's rank test is relative to its largest pivot, so the matrix is
  // first brought to a diagonal near 1: D H D with D_i the power of two
  // nearest 1 / sqrt(|H_ii|), and H^-1 = D (D H D)^-1 D. Otherwise a yield of
  // 1e6 events beside a width of 0.01 would make the Hessian look singular
  // in one unit and not in another. The powers of two scale exactly.
  Eigen::VectorXd d = Eigen::VectorXd::Ones(static_cast<Eigen::Index>(n));
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    const double a = std::fabs(h(i, i));
    if (a > 0.0 && std::isfinite(a)) d(i) = std::exp2(std::round(-0.5 * std::log2(a)));
  }
  const Eigen::MatrixXd scaled = d.asDiagonal() * h * d.asDiagonal();
  Eigen::FullPivLU<Eigen::MatrixXd> lu(scaled);
  if (!lu.isInvertible()) return std::nullopt;
  Eigen::MatrixXd c = d.asDiagonal() * lu.inverse() * d.asDiagonal();
  if (!c.allFinite()) return std::nullopt;
  return c;
}

std::vector<BoundHoldRule> hybrid_bound_rules(const SharedParameterMap& map) {
  std::vector<BoundHoldRule> rules(map.names.size(), BoundHoldRule::NotPositiveDefinite);
  for (std::size_t i = 0; i < rules.size() && i < map.to_unbinned.size(); ++i) {
    if (map.to_unbinned[i]) rules[i] = BoundHoldRule::FallingBeyond;
  }
  return rules;
}

CoreResult<std::vector<double>> part_hessian(const GradientFn& gradient, std::span<const double> x,
                                             std::span<const std::size_t> free, std::span<const Bound> bounds) {
  const HessianGradientFn moved = [&gradient](std::span<const double> p, std::size_t) { return gradient(p); };
  auto h = numerical_hessian_central(moved, x, free, bounds);
  if (!h) return core::fail(h.error());
  return std::vector<double>(h->data(), h->data() + h->size());
}

void add_block(std::vector<double>& c, std::size_t k, std::span<const double> block, std::span<const std::size_t> at) {
  const std::size_t m = at.size();
  for (std::size_t b = 0; b < m; ++b) {
    for (std::size_t a = 0; a < m; ++a) c[at[b] * k + at[a]] += block[b * m + a];
  }
}

CoreResult<HybridUncertainties> hybrid_uncertainties(const GradientFn& gradient, std::span<const double> x,
                                                     std::span<const Bound> bounds, const ScoreCovarianceFn& score,
                                                     std::span<const BoundHoldRule> rules) {
  const std::size_t n = x.size();
  const std::vector<std::size_t> free = free_parameter_indices(bounds, n);
  const std::size_t m = free.size();
  // The Hessian rule of every other fit of an unbinned likelihood
  // (kCentralHessian): central differences, one-sided second-order ones
  // where a bound leaves no room on one side. The gradient at the point,
  // asked for first, is kept for the parameters on bounds.
  std::vector<double> at_point;
  const HessianGradientFn moved_gradient = [&gradient, &at_point](std::span<const double> p, std::size_t moved) {
    auto g = gradient(p);
    if (moved == kAtBase && g) at_point = *g;
    return g;
  };
  auto h = numerical_hessian_central(moved_gradient, x, free, bounds);
  if (!h) return core::fail(h.error());
  std::vector<double> diag = diagonal_uncertainties(*h, m);
  HybridUncertainties r;
  std::optional<std::vector<double>> c;
  if (score) {
    auto sc = score(x, free);
    if (!sc) return core::fail(sc.error());
    c = std::move(*sc);
  }
  if (c) {
    r.sandwich = true;
    diag = diagonal_sandwich_uncertainties(*h, *c);
  }
  const HessianInverter lu = [](Eigen::MatrixXd& w, std::size_t k, std::vector<double>& out) {
    HessianInversion status;
    status.positive_definite = k == 0 || Eigen::LLT<Eigen::MatrixXd>(w).info() == Eigen::Success;
    auto c = invert_hessian_lu(w, k);
    if (!c) return status;
    status.inverted = true;
    out.assign(c->data(), c->data() + k * k);
    return status;
  };
  BoundCovariance bc = covariance_at_bounds(*h, x, at_point, bounds, free, BoundHoldRule::FallingBeyond, lu, rules);
  std::vector<char> held(m, 0);
  for (const HeldAtBound& b : bc.held) held[b.position] = 1;
  for (std::size_t j = 0; j < m; ++j) {
    if (bc.on_bound[j] != 0) r.on_bound.push_back({free[j], bc.on_bound[j] > 0, held[j] != 0});
  }
  if (!bc.inversion.inverted) {
    r.inversion_failed = true;
    r.uncertainties = spread_free(diag, free, n);
    return r;
  }
  if (c) apply_sandwich(*h, *c, bounds, free, bc);
  for (const std::size_t c : bc.without_effect) held[c] = 1;
  std::vector<double> u(m);
  for (std::size_t i = 0; i < m; ++i) {
    if (held[i]) continue;
    const double v = bc.covariance[i * m + i];
    if (std::isfinite(v) && v > 0.0) {
      u[i] = std::sqrt(v);
    } else {
      u[i] = diag[i];
      r.invalid_diagonal = true;
    }
  }
  for (HeldAtBound b : bc.held) {
    u[b.position] = b.uncertainty;
    b.position = free[b.position];
    r.held.push_back(b);
  }
  for (const std::size_t c : bc.without_effect) {
    u[c] = std::numeric_limits<double>::quiet_NaN();
    r.without_effect.push_back(free[c]);
  }
  r.uncertainties = spread_free(u, free, n);
  if (!r.invalid_diagonal) r.covariance = spread_free_matrix(std::move(bc.covariance), free, n);
  return r;
}

}  // namespace qx::inference
