// The perturbative profile at fixed mu; see perturbative_profile.hpp.
#include "inference/combination/perturbative_profile.hpp"

#include <algorithm>
#include <cmath>

namespace qx::inference::combination {

namespace {

// Minimises the nuisance parameters at a fixed mu and returns the profiled objective with the
// variance scales. evaluate_perturbative_profile first solves with unit scales, then alternates
// between recomputing the scales from the thetas and solving for a correction to the thetas.
// solve_profile_thetas turns each request into prior centres and scales and hands them to one of
// three linear solves, chosen by problem size and by the rank of the correlations. A failed solve
// is passed up as an error.
Eigen::Index idx(std::size_t i) { return static_cast<Eigen::Index>(i); }

// Every entry equal to the systematic's aux_mean.
Vector aux_vector(const GvmSystematic& g, std::size_t n) { return Vector::Constant(idx(n), g.aux_mean); }

// The (n m) x (n m) normal equations of the nuisance increments.
CoreResult<std::vector<Vector>> solve_in_nuisance_space(const CombinationProblem& p, const Vector& r,
                                                        const std::vector<Vector>& centres,
                                                        const std::vector<double>& l) {
  const std::size_t n = p.n;
  const std::size_t m = p.gvm_systematics.size();
  const Matrix& w = p.fixed_precision;
  // Left uninitialised on purpose: the double loop assigns each (s, t) block before anything reads
  // it.
  Matrix h(idx(n * m), idx(n * m));
  Vector b(idx(n * m));
  const Vector wr = w * r;
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& gs = p.gvm_systematics[s];
    for (std::size_t t = 0; t < m; ++t) {
      const GvmSystematic& gt = p.gvm_systematics[t];
      h.block(idx(s * n), idx(t * n), idx(n), idx(n)) = gs.magnitudes.asDiagonal() * w * gt.magnitudes.asDiagonal();
    }
    // Added after the inner loop, since that loop assigns the diagonal block with = and would wipe
    // out an earlier prior. A larger l[s] weakens the pull towards centres[s].
    const Matrix prior = gs.corr_regularized_inverse / l[s];
    h.block(idx(s * n), idx(s * n), idx(n), idx(n)) += prior;
    b.segment(idx(s * n), idx(n)) = gs.magnitudes.cwiseProduct(wr) + prior * centres[s];
  }
  // robust_symmetric_inverse(H) * b, as one solve with the same Cholesky
  // test and the same pseudo-inverse fallback.
  auto solved = symmetric_solve(h, b);
  if (!solved) return core::fail(solved.error());
  const Vector& all = *solved;
  std::vector<Vector> out;
  out.reserve(m);
  // Systematic s owns entries s * n up to (s + 1) * n - 1 of the stacked solution; with n = 3, s =
  // 1 owns 3 to 5.
  for (std::size_t s = 0; s < m; ++s) out.emplace_back(all.segment(idx(s * n), idx(n)));
  return out;
}

// The nuisance space when some correlation is rank-deficient: each increment
// is c_s + B_s w_s with B_s the systematic's loading (its range, prior
// precision I / l_s) or the identity at full rank (prior precision A_s / l_s),
// so that no theta moves outside its systematic's range.
CoreResult<std::vector<Vector>> solve_on_ranges(const CombinationProblem& p, const Vector& r,
                                                const std::vector<Vector>& centres, const std::vector<double>& l) {
  const std::size_t n = p.n;
  const std::size_t m = p.gvm_systematics.size();
  const Matrix& w = p.fixed_precision;
  std::vector<Matrix> designs;  // D_s B_s
  std::vector<std::size_t> offsets;
  std::size_t total = 0;
  Vector reduced_r = r;
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    // For a rank-deficient systematic, shift stands in for D_s times the loading, so it must agree
    // with the loading used to map the solution back below.
    designs.push_back(g.full_rank() ? Matrix(g.magnitudes.asDiagonal()) : g.shift);
    offsets.push_back(total);
    // Block widths differ between systematics, hence the running offsets. With n = 4, a first
    // systematic of two columns and a full-rank second one get offsets 0 and 2, and total is 6.
    total += static_cast<std::size_t>(designs.back().cols());
    // Moving the centres into the residual makes each w_s centred on zero, which is why b carries
    // no prior term here, unlike in solve_in_nuisance_space.
    reduced_r -= g.magnitudes.cwiseProduct(centres[s]);
  }
  Matrix h(idx(total), idx(total));
  Vector b(idx(total));
  const Vector wr = w * reduced_r;
  for (std::size_t s = 0; s < m; ++s) {
    const Eigen::Index ks = designs[s].cols();
    for (std::size_t t = 0; t < m; ++t) {
      h.block(idx(offsets[s]), idx(offsets[t]), ks, designs[t].cols()) = designs[s].transpose() * w * designs[t];
    }
    const GvmSystematic& g = p.gvm_systematics[s];
    const Matrix prior =
        g.full_rank() ? Matrix(g.corr_regularized_inverse / l[s]) : Matrix(Matrix::Identity(ks, ks) / l[s]);
    h.block(idx(offsets[s]), idx(offsets[s]), ks, ks) += prior;
    b.segment(idx(offsets[s]), ks) = designs[s].transpose() * wr;
  }
  auto solved = symmetric_solve(h, b);
  if (!solved) return core::fail(solved.error());
  std::vector<Vector> out;
  out.reserve(m);
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const Vector ws = solved->segment(idx(offsets[s]), designs[s].cols());
    // Undoes the change of variables: the centre is added back, and reduced coordinates are
    // expanded to n entries through the loading.
    out.emplace_back(centres[s] + (g.full_rank() ? ws : Vector(g.loading * ws)));
  }
  return out;
}

// The same minimiser through n x n systems: with M = V + sum_s l_s D_s C_s D_s,
// increment_s = l_s C_s D_s M^-1 (r - sum_t D_t c_t) + c_s, written with
// g = W r so that a singular V is handled as the nuisance-space way does.
CoreResult<std::vector<Vector>> solve_in_measurement_space(const CombinationProblem& p, const Vector& r,
                                                           const std::vector<Vector>& centres,
                                                           const std::vector<double>& l) {
  const std::size_t m = p.gvm_systematics.size();
  Matrix big_m = p.fixed_covariance;
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    big_m += l[s] * (g.magnitudes.asDiagonal() * g.corr_regularized * g.magnitudes.asDiagonal());
  }
  // Rounding in the triple products can leave the two triangles slightly different, while the
  // solver expects a symmetric matrix.
  big_m = symmetrize_matrix(big_m);
  const Vector gw = p.fixed_precision * r;
  Vector rhs = Vector::Zero(idx(p.n));
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    rhs += g.magnitudes.cwiseProduct(l[s] * (g.corr_regularized * g.magnitudes.cwiseProduct(gw))) +
           g.magnitudes.cwiseProduct(centres[s]);
  }
  auto x = symmetric_solve(big_m, rhs);
  if (!x) return core::fail(x.error());
  const Vector z = gw - *x;
  std::vector<Vector> out;
  out.reserve(m);
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    out.emplace_back(l[s] * (g.corr_regularized * g.magnitudes.cwiseProduct(z)) + centres[s]);
  }
  return out;
}

}  // namespace

// An overflowing n * m counts as too large, so the measurement-space solve is chosen, whose system
// stays n x n however many systematics there are.
bool uses_nuisance_space(std::size_t n, std::size_t m) {
  std::size_t product = 0;
  return !__builtin_mul_overflow(n, m, &product) && product <= kNuisanceSpaceLimit;
}

// Each scale is (1 + 2 e^2 q) / (1 + 2 e^2 n), with e the error_on_error and q the quadratic form
// of theta's distance from aux_mean. For e = 0.5, n = 4 and q = 10 this is 6 / 3 = 2; e = 0 gives
// 1. Only the systematics that have a theta get a scale.
std::vector<double> perturbative_variance_scales(std::size_t n, const CombinationProblem& problem,
                                                 const std::vector<Vector>& thetas) {
  const std::size_t count = std::min(thetas.size(), problem.gvm_systematics.size());
  std::vector<double> out(count);
  for (std::size_t s = 0; s < count; ++s) {
    const GvmSystematic& g = problem.gvm_systematics[s];
    const Vector d = thetas[s].array() - g.aux_mean;
    const double two_eps2 = 2.0 * g.error_on_error * g.error_on_error;
    const double lambda =
        (1.0 + two_eps2 * d.dot(g.corr_regularized_inverse * d)) / (1.0 + two_eps2 * static_cast<double>(n));
    // The floor keeps later divisions by the scale finite. A NaN fails the comparison and also
    // becomes 1e-12, so it can't be detected from the scale afterwards.
    out[s] = lambda > 1e-12 ? lambda : 1e-12;
  }
  return out;
}

// With current null the result is the thetas themselves. With current given, the result is the
// increments to add to it, and residual must already have the current shifts subtracted. Null
// scales mean 1 for each systematic.
CoreResult<std::vector<Vector>> solve_profile_thetas(const CombinationHandle& handle, const Vector& residual,
                                                     const std::vector<Vector>* current,
                                                     const std::vector<double>* scales, ThetaSolveSpace space) {
  const CombinationProblem& p = *handle.problem;
  const std::size_t m = p.gvm_systematics.size();
  std::vector<double> l(m, 1.0);
  if (scales != nullptr) {
    // fmax returns the other operand for a NaN, so a NaN scale becomes 1e-12. Systematics beyond
    // the end of scales keep 1.
    for (std::size_t s = 0; s < m && s < scales->size(); ++s) l[s] = std::fmax((*scales)[s], 1e-12);
  }
  std::vector<Vector> centres;
  centres.reserve(m);
  for (std::size_t s = 0; s < m; ++s) {
    Vector c = aux_vector(p.gvm_systematics[s], p.n);
    // The prior pulls the total theta to aux_mean, so an increment is pulled to what remains: with
    // aux_mean 0 and a current entry of 0.3 the centre is -0.3.
    if (current != nullptr) c -= (*current)[s];
    centres.push_back(std::move(c));
  }
  const bool nuisance =
      space == ThetaSolveSpace::BySize ? uses_nuisance_space(p.n, m) : space == ThetaSolveSpace::Nuisance;
  if (nuisance) {
    for (const GvmSystematic& g : p.gvm_systematics) {
      // One rank-deficient correlation sends the whole problem to the range solve, which handles
      // full-rank systematics alongside it.
      if (!g.full_rank()) return solve_on_ranges(p, residual, centres, l);
    }
    return solve_in_nuisance_space(p, residual, centres, l);
  }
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
  // Starting point with unit scales, where the objective is purely quadratic and one solve gives
  // its minimum.
  auto solved = solve_profile_thetas(handle, r0, nullptr, nullptr);
  if (!solved) return core::fail(solved.error());
  std::vector<Vector> theta = std::move(*solved);
  std::vector<double> lambda = perturbative_variance_scales(p.n, p, theta);
  const auto shifted = [&](const std::vector<Vector>& th) {
    Vector r = r0;
    for (std::size_t s = 0; s < m; ++s) r -= p.gvm_systematics[s].magnitudes.cwiseProduct(th[s]);
    return r;
  };
  // The number of corrections is fixed by the caller, with no convergence test; steps = 0 keeps
  // the starting point. The scales must be refreshed after each update, because both the next
  // solve and the final result use those of the latest theta.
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
    const double arg = 1.0 + two_eps2 * d.dot(g.corr_regularized_inverse * d);
    // arg is tested as well as the scale because the floor in perturbative_variance_scales turns a
    // NaN into an ordinary number. The positivity test also protects the logarithm below.
    if (std::isinf(lambda[s]) || !std::isfinite(arg) || !(arg > 0.0)) {
      return core::fail(CoreError::computation("analytic perturbative profile produced a non-finite variance term"));
    }
    // At full rank with e = 0.5 and n = 4, k = 0.5 * (2 + 4) = 3. The log term's slope in q at q =
    // 10 is then 3 * 0.5 / 6 = 0.25, the same as 1 / (2 * 2) from a quadratic prior with scale 2,
    // which is why iterating on the scales works.
    const double k = 0.5 * (1.0 / two_eps2 + static_cast<double>(g.full_rank() ? p.n : g.rank()));
    point.value += k * std::log(arg);
  }
  // Moved only after the loop above has finished reading lambda.
  point.variance_scales = std::move(lambda);
  for (const Vector& t : theta) {
    point.thetas.emplace_back(t.data(), t.data() + t.size());
    point.theta_norms.push_back(t.norm());
  }
  return point;
}

}  // namespace qx::inference::combination
