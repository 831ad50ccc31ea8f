// The perturbative profile at fixed mu; see perturbative_profile.hpp.
#include "combination/perturbative_profile.hpp"

#include <algorithm>
#include <cmath>

namespace qx::combination {

namespace {

Eigen::Index perturbative_profile_idx(std::size_t i) { return static_cast<Eigen::Index>(i); }

// Every entry equal to the systematic's aux_mean.
Vector aux_vector(const GvmSystematic& g, std::size_t n) {
  return Vector::Constant(perturbative_profile_idx(n), g.aux_mean);
}

// The nuisance unknowns of systematic s: its n per-measurement increments
// when it has one direction per measurement, else the N coordinates of its
// directions (its loading B_s, prior precision I / l_s), so that no theta
// moves outside them.
Eigen::Index nuisance_size(const GvmSystematic& g) {
  return g.per_measurement() ? perturbative_profile_idx(static_cast<std::size_t>(g.magnitudes.size()))
                             : g.loading.cols();
}

// (D_s B_s)^T x for a matrix or vector x of the measurement space.
template <class X>
Matrix design_transpose_times(const GvmSystematic& g, const X& x) {
  return g.per_measurement() ? Matrix(g.magnitudes.asDiagonal() * x) : Matrix(g.shift.transpose() * x);
}

bool all_per_measurement(const CombinationProblem& p) {
  for (const GvmSystematic& g : p.gvm_systematics) {
    if (!g.per_measurement()) return false;
  }
  return true;
}

// The nuisance-space normal equations, scaled by l_s: blocks (s, t)
// B_s^T D_s W D_t B_t plus the prior precision of s over l_s on block (s, s).
Matrix nuisance_matrix(const CombinationProblem& p, const std::vector<double>& l) {
  const std::size_t m = p.gvm_systematics.size();
  const Matrix& w = p.fixed_precision;
  std::vector<Matrix> weighted;  // W D_t B_t
  std::vector<Eigen::Index> offsets;
  Eigen::Index total = 0;
  for (const GvmSystematic& g : p.gvm_systematics) {
    weighted.push_back(g.per_measurement() ? Matrix(w * g.magnitudes.asDiagonal()) : Matrix(w * g.shift));
    offsets.push_back(total);
    total += nuisance_size(g);
  }
  Matrix h(total, total);
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const Eigen::Index ks = nuisance_size(g);
    for (std::size_t t = 0; t < m; ++t) {
      h.block(offsets[s], offsets[t], ks, weighted[t].cols()) = design_transpose_times(g, weighted[t]);
    }
    if (g.per_measurement()) {
      h.block(offsets[s], offsets[s], ks, ks) += g.corr_regularized_inverse / l[s];
    } else {
      h.block(offsets[s], offsets[s], ks, ks).diagonal().array() += 1.0 / l[s];
    }
  }
  return h;
}

// Solves the normal equations, with the problem's prepared system at unit
// scales (the first solve of every evaluation).
CoreResult<Vector> solve_nuisance_system(const CombinationProblem& p, const std::vector<double>& l, const Vector& b) {
  const bool unit = std::all_of(l.begin(), l.end(), [](double x) { return x == 1.0; });
  if (unit && p.unit_scale_nuisance_system) return p.unit_scale_nuisance_system->solve(b);
  return symmetric_solve(nuisance_matrix(p, l), b);
}

// The nuisance-space way: with every correlation of full rank the unknowns
// are the increments themselves, b_s = D_s W r + (A_s / l_s) c_s; otherwise
// they are the coordinates w_s of increment c_s + B_s w_s, with
// b_s = B_s^T D_s W (r - sum_t D_t c_t).
CoreResult<std::vector<Vector>> solve_in_nuisance_space(const CombinationProblem& p, const Vector& r,
                                                        const std::vector<Vector>& centres,
                                                        const std::vector<double>& l) {
  const std::size_t m = p.gvm_systematics.size();
  const bool full = all_per_measurement(p);
  Vector reduced_r = r;
  if (!full) {
    for (std::size_t s = 0; s < m; ++s) reduced_r -= p.gvm_systematics[s].magnitudes.cwiseProduct(centres[s]);
  }
  const Vector wr = p.fixed_precision * reduced_r;
  Eigen::Index total = 0;
  for (const GvmSystematic& g : p.gvm_systematics) total += nuisance_size(g);
  Vector b(total);
  Eigen::Index at = 0;
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const Eigen::Index ks = nuisance_size(g);
    b.segment(at, ks) = design_transpose_times(g, wr);
    if (full) b.segment(at, ks) += (g.corr_regularized_inverse / l[s]) * centres[s];
    at += ks;
  }
  auto solved = solve_nuisance_system(p, l, b);
  if (!solved) return core::fail(solved.error());
  std::vector<Vector> out;
  out.reserve(m);
  at = 0;
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const Eigen::Index ks = nuisance_size(g);
    const Vector part = solved->segment(at, ks);
    at += ks;
    if (full) {
      out.push_back(part);
    } else {
      out.emplace_back(centres[s] + (g.per_measurement() ? part : Vector(g.loading * part)));
    }
  }
  return out;
}

// The same minimiser through n x n systems: with M = V + sum_s l_s D_s C_s D_s,
// increment_s = l_s C_s D_s M^-1 (r - sum_t D_t c_t) + c_s. M holds V, not
// its inverse W, so this way is also right for a singular V: a measurement
// without statistical error keeps its residual at 0.
CoreResult<std::vector<Vector>> solve_in_measurement_space(const CombinationProblem& p, const Vector& r,
                                                           const std::vector<Vector>& centres,
                                                           const std::vector<double>& l) {
  const std::size_t m = p.gvm_systematics.size();
  Matrix big_m = p.fixed_covariance;
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    big_m += l[s] * (g.magnitudes.asDiagonal() * g.corr_regularized * g.magnitudes.asDiagonal());
  }
  big_m = symmetrize_matrix(big_m);
  Vector reduced = r;
  for (std::size_t s = 0; s < m; ++s) reduced -= p.gvm_systematics[s].magnitudes.cwiseProduct(centres[s]);
  auto solved = symmetric_solve(big_m, reduced);
  if (!solved) return core::fail(solved.error());
  const Vector& z = *solved;
  std::vector<Vector> out;
  out.reserve(m);
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    out.emplace_back(l[s] * (g.corr_regularized * g.magnitudes.cwiseProduct(z)) + centres[s]);
  }
  return out;
}

}  // namespace

std::optional<SymmetricSystem> unit_scale_nuisance_system(const CombinationProblem& problem) {
  if (problem.gvm_systematics.empty() || problem.singular_fixed_covariance ||
      !uses_nuisance_space(problem.n, problem.gvm_systematics.size())) {
    return std::nullopt;
  }
  const std::vector<double> unit(problem.gvm_systematics.size(), 1.0);
  auto system = SymmetricSystem::prepare(nuisance_matrix(problem, unit));
  if (!system) return std::nullopt;
  return std::move(*system);
}

bool uses_nuisance_space(std::size_t n, std::size_t m) {
  std::size_t product = 0;
  return !__builtin_mul_overflow(n, m, &product) && product <= kNuisanceSpaceLimit;
}

std::vector<double> perturbative_variance_scales([[maybe_unused]] std::size_t n, const CombinationProblem& problem,
                                                 const std::vector<Vector>& thetas) {
  const std::size_t count = std::min(thetas.size(), problem.gvm_systematics.size());
  std::vector<double> out(count);
  for (std::size_t s = 0; s < count; ++s) {
    const GvmSystematic& g = problem.gvm_systematics[s];
    const Vector d = thetas[s].array() - g.aux_mean;
    const double two_eps2 = 2.0 * g.error_on_error * g.error_on_error;
    const double k = static_cast<double>(g.rank());  // its nuisance parameters
    const double lambda = (1.0 + two_eps2 * d.dot(g.corr_regularized_inverse * d)) / (1.0 + two_eps2 * k);
    out[s] = lambda > 1e-12 ? lambda : 1e-12;
  }
  return out;
}

CoreResult<std::vector<Vector>> solve_profile_thetas(const CombinationHandle& handle, const Vector& residual,
                                                     const std::vector<Vector>* current,
                                                     const std::vector<double>* scales, ThetaSolveSpace space) {
  const CombinationProblem& p = *handle.problem;
  const std::size_t m = p.gvm_systematics.size();
  std::vector<double> l(m, 1.0);
  if (scales != nullptr) {
    for (std::size_t s = 0; s < m && s < scales->size(); ++s) l[s] = std::fmax((*scales)[s], 1e-12);
  }
  std::vector<Vector> centres;
  centres.reserve(m);
  for (std::size_t s = 0; s < m; ++s) {
    Vector c = aux_vector(p.gvm_systematics[s], p.n);
    if (current != nullptr) c -= (*current)[s];
    centres.push_back(std::move(c));
  }
  // The nuisance-space equations are written with the precision W, which
  // cannot hold a measurement without statistical error.
  const bool nuisance = space == ThetaSolveSpace::BySize ? uses_nuisance_space(p.n, m) && !p.singular_fixed_covariance
                                                         : space == ThetaSolveSpace::Nuisance;
  if (nuisance) return solve_in_nuisance_space(p, residual, centres, l);
  return solve_in_measurement_space(p, residual, centres, l);
}

CoreResult<PerturbativeProfilePoint> evaluate_perturbative_profile(const CombinationHandle& handle, unsigned steps,
                                                                   double mu) {
  const CombinationProblem& p = *handle.problem;
  const std::size_t m = p.gvm_systematics.size();
  if (m == 0 || p.n == 0) {
    return core::fail(CoreError::validation("analytic perturbative solver requires at least one uncertain systematic"));
  }
  const Vector r0 = handle.values - mu * p.ones;
  auto solved = solve_profile_thetas(handle, r0, nullptr, nullptr);
  if (!solved) return core::fail(solved.error());
  std::vector<Vector> theta = std::move(*solved);
  std::vector<double> lambda = perturbative_variance_scales(p.n, p, theta);
  const auto shifted = [&](const std::vector<Vector>& th) {
    Vector r = r0;
    for (std::size_t s = 0; s < m; ++s) r -= p.gvm_systematics[s].magnitudes.cwiseProduct(th[s]);
    return r;
  };
  for (unsigned step = 0; step < steps; ++step) {
    auto delta = solve_profile_thetas(handle, shifted(theta), &theta, &lambda);
    if (!delta) return core::fail(delta.error());
    for (std::size_t s = 0; s < m; ++s) theta[s] += (*delta)[s];
    lambda = perturbative_variance_scales(p.n, p, theta);
  }

  PerturbativeProfilePoint point;
  point.mu = mu;
  const Vector e = shifted(theta);
  point.value = 0.5 * e.dot(p.fixed_precision * e);
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const Vector d = theta[s].array() - g.aux_mean;
    const double two_eps2 = 2.0 * g.error_on_error * g.error_on_error;
    // K ln(1 + t) with t = 2 eps^2 q: through log1p, since for small eps
    // the rounded 1 + t keeps few of t's digits while K ~ 1/(4 eps^2)
    // multiplies them up (at eps 1e-8 the value would move in steps of 0.3).
    const double t = two_eps2 * d.dot(g.corr_regularized_inverse * d);
    if (std::isinf(lambda[s]) || !std::isfinite(t) || !(t > -1.0)) {
      return core::fail(CoreError::computation("analytic perturbative profile produced a non-finite variance term"));
    }
    const double k = 0.5 * (1.0 / two_eps2 + static_cast<double>(g.rank()));
    point.value += k * std::log1p(t);
  }
  point.variance_scales = std::move(lambda);
  for (std::size_t s = 0; s < m; ++s) {
    const Vector& t = theta[s];
    point.thetas.emplace_back(t.data(), t.data() + t.size());
    point.theta_norms.push_back(p.gvm_systematics[s].theta_norm(t));
  }
  return point;
}

}  // namespace qx::combination
