// The prepared combination, the covariance-weighted estimate and the closed
// form; see problem.hpp.
#include "combination/problem.hpp"

#include <algorithm>
#include <cmath>

#include "combination/bartlett.hpp"
#include "combination/perturbative_profile.hpp"
#include "combination/statistics.hpp"

namespace qx::combination {

namespace {

// D C D with D = diag(m): entry (i, j) is m_i C_ij m_j.
Matrix scaled_correlation(const Vector& m, const Matrix& c) { return m.asDiagonal() * c * m.asDiagonal(); }

Vector to_vector(const std::vector<double>& v) {
  return Eigen::Map<const Vector>(v.data(), static_cast<Eigen::Index>(v.size()));
}

CoreResult<GvmSystematic> prepare_gvm_systematic(const SystematicSource& s, Matrix c, double delta) {
  if (c.rows() != c.cols()) {
    return core::fail(CoreError::validation("correlation matrix must be square for regularization"));
  }
  GvmSystematic g;
  g.name = s.name;
  g.magnitudes = to_vector(s.magnitudes);
  g.corr_regularized = delta != 0.0 || std::isnan(delta) ? Matrix(c + delta * Matrix::Identity(c.rows(), c.cols())) : c;
  g.corr_raw = std::move(c);
  const SymmetricEigen eig = symmetric_eigen(g.corr_regularized);
  std::vector<Eigen::Index> kept;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
    if (eig.values(k) > 1e-10) kept.push_back(k);
  }
  g.loading = Matrix(g.corr_regularized.rows(), static_cast<Eigen::Index>(kept.size()));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    g.loading.col(static_cast<Eigen::Index>(j)) = eig.vectors.col(kept[j]) * std::sqrt(eig.values(kept[j]));
  }
  auto inverse = robust_symmetric_inverse(g.corr_regularized);
  if (!inverse) return core::fail(inverse.error());
  g.corr_regularized_inverse = std::move(*inverse);
  g.shift = g.magnitudes.asDiagonal() * g.loading;
  if (kept.size() < static_cast<std::size_t>(g.corr_regularized.rows())) {
    g.range_projector = Matrix::Zero(g.corr_regularized.rows(), g.corr_regularized.rows());
    for (Eigen::Index k : kept) g.range_projector += eig.vectors.col(k) * eig.vectors.col(k).transpose();
  }
  g.delta = delta;
  g.error_on_error = s.error_on_error;
  g.aux_mean = s.aux_mean;
  return g;
}

// The rank of the total covariance with the pseudo-inverse's tolerance, and
// the measurements that the dropped eigenvectors involve (a share of their
// unit eigenvector above 1e-6).
void set_covariance_rank(const Matrix& total, CombinationProblem& problem) {
  const SymmetricEigen eig = symmetric_eigen(total);
  double largest = 0.0;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) largest = std::fmax(largest, std::fabs(eig.values(k)));
  const double tolerance = 1e-10 * largest;
  std::vector<bool> dependent(problem.n, false);
  std::size_t rank = 0;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
    if (eig.values(k) > tolerance) {
      ++rank;
      continue;
    }
    for (Eigen::Index i = 0; i < eig.vectors.rows(); ++i) {
      if (std::fabs(eig.vectors(i, k)) > 1e-6) dependent[static_cast<std::size_t>(i)] = true;
    }
  }
  problem.covariance_rank = rank;
  problem.dependent_measurements.clear();
  for (std::size_t i = 0; i < problem.n; ++i) {
    if (dependent[i]) problem.dependent_measurements.push_back(i);
  }
}

}  // namespace

std::optional<std::string> singular_covariance_warning(const MeasurementCombinationSpec& spec,
                                                       const CombinationProblem& problem) {
  if (problem.covariance_rank >= problem.n) return std::nullopt;
  std::string names;
  for (std::size_t i : problem.dependent_measurements) {
    if (!names.empty()) names += ", ";
    names += "`" + (i < spec.measurements.size() ? spec.measurements[i].name : std::to_string(i)) + "`";
  }
  const std::size_t df = problem.covariance_rank == 0 ? 0 : problem.covariance_rank - 1;
  return "the covariance of measurements " + names + " is singular (rank " + std::to_string(problem.covariance_rank) +
         " of " + std::to_string(problem.n) +
         "): they are linearly dependent, as copies of one measurement are; the combination uses the "
         "pseudo-inverse of the covariance and " +
         std::to_string(df) + " degrees of freedom for the goodness of fit";
}

Vector GvmSystematic::on_range(const Vector& theta) const {
  if (full_rank()) return theta;
  const Vector d = theta.array() - aux_mean;
  return (range_projector * d).array() + aux_mean;
}

CoreResult<CombinationHandle> combine_covariance_blue(const MeasurementCombinationSpec& spec) {
  if (auto ok = check_finite_inputs(spec); !ok) return core::fail(ok.error());
  const std::size_t n = spec.measurements.size();
  auto problem = std::make_shared<CombinationProblem>();
  problem->poi = spec.poi;
  problem->n = n;
  problem->ones = Vector::Ones(static_cast<Eigen::Index>(n));
  problem->n_systematics = spec.systematics.size();
  Vector y(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) y(static_cast<Eigen::Index>(i)) = spec.measurements[i].value;

  auto v0 = rows_to_matrix(spec.stat_covariance, n, n);
  if (!v0) return core::fail(v0.error());
  Matrix fixed = *v0;
  Matrix total = *v0;
  std::size_t next = 1;
  for (const SystematicSource& s : spec.systematics) {
    auto c = rows_to_matrix(s.corr, n, n);
    if (!c) return core::fail(c.error());
    auto delta = correlation_regularization_delta(*c);
    if (!delta) return core::fail(delta.error());
    problem->corr_regularization_deltas.push_back(*delta);
    const Vector m = to_vector(s.magnitudes);
    total += scaled_correlation(m, *c);
    if (!(s.error_on_error > 0.0)) {  // zero, negative and NaN: a fixed systematic
      fixed += scaled_correlation(m, *c);
      continue;
    }
    auto g = prepare_gvm_systematic(s, std::move(*c), *delta);
    if (!g) return core::fail(g.error());
    const auto rank = static_cast<std::size_t>(g->loading.cols());
    problem->theta_ranges.push_back(IndexRange{next, next + rank});
    problem->variance_indices.emplace_back(next + rank);
    next += rank + 1;
    problem->gvm_systematics.push_back(std::move(*g));
  }
  problem->n_params = next;

  auto precision = robust_symmetric_inverse(fixed);
  if (!precision) return core::fail(precision.error());
  problem->fixed_covariance = std::move(fixed);
  problem->fixed_precision = std::move(*precision);
  problem->unit_scale_nuisance_system = unit_scale_nuisance_system(*problem);

  set_covariance_rank(total, *problem);

  auto p_total = robust_symmetric_inverse(total);
  if (!p_total) return core::fail(p_total.error());
  const double s = problem->ones.dot(*p_total * problem->ones);
  if (!(std::isfinite(s) && s > 0.0)) {
    return core::fail(
        CoreError::computation("invalid combination denominator from total covariance: " + message_number(s)));
  }
  problem->sigma_total = std::sqrt(1.0 / s);

  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < y.size(); ++i) {
    lo = std::fmin(lo, y(i));
    hi = std::fmax(hi, y(i));
  }
  const double range = std::fabs(hi - lo);
  const double spread = std::isnan(range) ? problem->sigma_total : std::max(problem->sigma_total, range);
  // Fifty spreads on either side, as far as the thetas may move (their
  // bounds are 50 standard deviations). The spread is at least sigma_total,
  // which is positive here; a floor in the unit of the values would make the
  // box, and every search that meets it, depend on that unit.
  const double half = 50.0 * spread;
  problem->mu_bounds = {lo - half, hi + half};

  return CombinationHandle{std::move(y), n, std::move(problem)};
}

CoreResult<BlueEstimate> blue_estimate(const CombinationHandle& handle) {
  const CombinationProblem& p = *handle.problem;
  // The fixed covariance is taken back from the stored precision, so that
  // directions the pseudo-inverse dropped stay dropped.
  auto v = robust_symmetric_inverse(p.fixed_precision);
  if (!v) return core::fail(v.error());
  Matrix total = std::move(*v);
  for (const GvmSystematic& g : p.gvm_systematics) total += scaled_correlation(g.magnitudes, g.corr_raw);
  auto precision = robust_symmetric_inverse(total);
  if (!precision) return core::fail(precision.error());
  const Vector pu = *precision * p.ones;
  const double d = p.ones.dot(pu);
  if (!(std::isfinite(d) && d > 0.0)) {
    return core::fail(CoreError::computation("invalid combination denominator: " + message_number(d)));
  }
  BlueEstimate e;
  e.mu_hat = pu.dot(handle.values) / d;
  e.sigma = std::sqrt(1.0 / d);
  const Vector r = handle.values - e.mu_hat * p.ones;
  e.chi2 = r.dot(*precision * r);
  return e;
}

MeasurementCombinationResult base_result(const CombinationProblem& problem) {
  MeasurementCombinationResult r;
  r.schema_version = std::string(kResultSchemaVersion);
  r.poi = problem.poi;
  r.stability = "stable";
  r.diagnostics.input_schema_version = std::string(kSpecSchemaVersion);
  r.diagnostics.n_measurements = problem.n;
  r.diagnostics.n_systematics = problem.n_systematics;
  r.diagnostics.supports_error_on_error = true;
  r.diagnostics.corr_regularization_deltas = problem.corr_regularization_deltas;
  return r;
}

CoreResult<MeasurementCombinationResult> combine_closed_form(const CombinationHandle& handle, double ci_level) {
  auto e = blue_estimate(handle);
  if (!e) return core::fail(e.error());
  const CombinationProblem& p = *handle.problem;
  const double z = two_sided_normal_quantile(ci_level);

  MeasurementCombinationResult r = base_result(p);
  r.mu_hat = e->mu_hat;
  r.confidence_interval = ConfidenceInterval{ci_level, e->mu_hat - z * e->sigma, e->mu_hat + z * e->sigma, e->sigma};
  r.goodness_of_fit.method = std::string(kGofClosedForm);
  r.goodness_of_fit.chi2 = e->chi2;
  r.goodness_of_fit.df = gof_degrees_of_freedom(p.covariance_rank);
  r.goodness_of_fit.p_value = gof_p_value(p.covariance_rank, r.goodness_of_fit.df, e->chi2);
  r.converged = true;
  r.optimizer = OptimizerDiagnostics{std::string(kOptClosedForm), 1, 1, 0, "closed form"};
  r.diagnostics.requested_error_on_error = false;
  r.diagnostics.profiled_variance_scales.assign(p.n_systematics, 1.0);
  r.diagnostics.theta_l2_norms.assign(p.n_systematics, 0.0);
  r.diagnostics.perturbative_validity = PerturbativeValidityDiagnostics{};
  r.diagnostics.bartlett = unsupported_bartlett_diagnostics();
  return r;
}

}  // namespace qx::combination
