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

// The rows and columns `on` of a square matrix.
Matrix restricted(const Matrix& a, const std::vector<Eigen::Index>& on) {
  const auto k = static_cast<Eigen::Index>(on.size());
  Matrix out(k, k);
  for (Eigen::Index i = 0; i < k; ++i) {
    for (Eigen::Index j = 0; j < k; ++j) out(i, j) = a(on[i], on[j]);
  }
  return out;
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
  const Eigen::Index n = g.corr_regularized.rows();
  const SymmetricEigen eig = symmetric_eigen(g.corr_regularized);

  // The nuisance directions live on the measurements the systematic acts on:
  // its covariance diag(m) C diag(m) is C restricted to them, and entries of
  // C towards the others move nothing.
  std::vector<Eigen::Index> on;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (g.magnitudes(i) != 0.0) on.push_back(i);
  }
  const bool everywhere = on.size() == static_cast<std::size_t>(n);
  const SymmetricEigen own = everywhere ? eig : symmetric_eigen(restricted(g.corr_regularized, on));
  std::vector<Eigen::Index> kept;
  for (Eigen::Index k = 0; k < own.values.size(); ++k) {
    if (own.values(k) > 1e-10) kept.push_back(k);
  }
  g.loading = Matrix::Zero(n, static_cast<Eigen::Index>(kept.size()));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const auto col = static_cast<Eigen::Index>(j);
    const double root = std::sqrt(own.values(kept[j]));
    for (std::size_t a = 0; a < on.size(); ++a)
      g.loading(on[a], col) = own.vectors(static_cast<Eigen::Index>(a), kept[j]) * root;
    if (everywhere) continue;
    // Elsewhere the conditional mean C[i, on] C_on^+ loading[on]: with
    // loading[on] = U sqrt(L), that is C[i, on] U / sqrt(L).
    for (Eigen::Index i = 0; i < n; ++i) {
      if (g.magnitudes(i) != 0.0) continue;
      double sum = 0.0;
      for (std::size_t a = 0; a < on.size(); ++a)
        sum += g.corr_regularized(i, on[a]) * own.vectors(static_cast<Eigen::Index>(a), kept[j]);
      g.loading(i, col) = sum / root;
    }
  }
  auto inverse = robust_symmetric_inverse(g.corr_regularized);
  if (!inverse) return core::fail(inverse.error());
  g.corr_regularized_inverse = std::move(*inverse);
  g.shift = g.magnitudes.asDiagonal() * g.loading;
  std::vector<Eigen::Index> range;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
    if (eig.values(k) > 1e-10) range.push_back(k);
  }
  if (range.size() < static_cast<std::size_t>(n)) {
    g.range_projector = Matrix::Zero(n, n);
    for (Eigen::Index k : range) g.range_projector += eig.vectors.col(k) * eig.vectors.col(k).transpose();
  }
  g.delta = delta;
  g.error_on_error = s.error_on_error;
  g.aux_mean = s.aux_mean;
  return g;
}

// The largest ratio of the uncertain systematics' variance to the fixed
// variance along any combination of the measurements: the largest squared
// singular value of F^-1 [Gamma_1, Gamma_2, ...] for the Cholesky factor F
// of the fixed covariance (infinite without one). It has no unit.
double stiffness(const CombinationProblem& p) {
  const auto l = cholesky_factor(p.fixed_covariance);
  if (!l) return std::numeric_limits<double>::infinity();
  Eigen::Index columns = 0;
  for (const GvmSystematic& g : p.gvm_systematics) columns += g.shift.cols();
  Matrix shifts(static_cast<Eigen::Index>(p.n), columns);
  Eigen::Index at = 0;
  for (const GvmSystematic& g : p.gvm_systematics) {
    shifts.middleCols(at, g.shift.cols()) = g.shift;
    at += g.shift.cols();
  }
  if (columns == 0) return 0.0;
  const Matrix whitened = l->triangularView<Eigen::Lower>().solve(shifts);
  const SymmetricEigen eig = symmetric_eigen(whitened.transpose() * whitened);
  return eig.values.size() > 0 ? eig.values(eig.values.size() - 1) : 0.0;
}

// Whether the pseudo-inverse of a covariance drops a direction (an
// eigenvalue within 1e-10 of its largest magnitude, as
// robust_symmetric_inverse takes them; every direction of a zero matrix).
bool drops_a_direction(const Matrix& covariance) {
  const SymmetricEigen eig = symmetric_eigen(covariance);
  double largest = 0.0;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) largest = std::fmax(largest, std::fabs(eig.values(k)));
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
    if (!(eig.values(k) > 1e-10 * largest)) return true;
  }
  return false;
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

// A direction of the total covariance without variance is harmless when it
// is a difference of measurements (copies of one measurement): mu does not
// move along it. One with a share of the ones vector would fix mu exactly,
// and the pseudo-inverse would instead drop those measurements, a
// measurement without statistical error and without any systematic among
// them. Validation naming the measurements involved.
CoreResult<void> refuse_combination_without_uncertainty(const Matrix& total, const MeasurementCombinationSpec& spec) {
  const SymmetricEigen eig = symmetric_eigen(total);
  double largest = 0.0;
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) largest = std::fmax(largest, std::fabs(eig.values(k)));
  const Eigen::Index n = eig.vectors.rows();
  Vector fixed = Vector::Zero(n);  // the ones vector projected onto the directions without variance
  for (Eigen::Index k = 0; k < eig.values.size(); ++k) {
    if (!(eig.values(k) > 1e-10 * largest)) fixed += eig.vectors.col(k) * eig.vectors.col(k).sum();
  }
  const double share = fixed.norm();
  if (!(share > 1e-6 * std::sqrt(static_cast<double>(n)))) return {};
  std::string names;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (!(std::fabs(fixed(i)) > 1e-6 * share)) continue;
    if (!names.empty()) names += ", ";
    const auto at = static_cast<std::size_t>(i);
    names += "`" + (at < spec.measurements.size() ? spec.measurements[at].name : std::to_string(i)) + "`";
  }
  return core::fail(CoreError::validation(
      "the covariance of measurements " + names +
      " leaves a combination of them without any uncertainty (a variance below 1e-10 of the largest), which would "
      "fix " +
      spec.poi + " exactly: every measurement needs a statistical error or a systematic"));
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

double GvmSystematic::theta_norm(const Vector& theta) const {
  double sum = 0.0;
  for (Eigen::Index i = 0; i < theta.size() && i < magnitudes.size(); ++i) {
    if (magnitudes(i) != 0.0) sum += theta(i) * theta(i);
  }
  return std::sqrt(sum);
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
      // Its nuisance parameters are centred at aux_mean, as an uncertain
      // systematic's are: each measurement is moved by aux_mean times its
      // magnitude, so that the result does not jump between error_on_error
      // 0 and a tiny one.
      if (s.aux_mean != 0.0) y -= s.aux_mean * m;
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
  problem->singular_fixed_covariance = !problem->gvm_systematics.empty() && drops_a_direction(fixed);
  if (auto factor = cholesky_factor(fixed)) {
    problem->fixed_factor = std::move(*factor);
  } else {
    problem->fixed_factor = psd_square_root_factor(fixed);
  }
  problem->fixed_covariance = std::move(fixed);
  problem->fixed_precision = std::move(*precision);
  problem->thetas_in_closed_form = problem->singular_fixed_covariance ||
                                   (!problem->gvm_systematics.empty() && stiffness(*problem) > kClosedFormStiffness);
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
  if (auto ok = refuse_combination_without_uncertainty(total, spec); !ok) return core::fail(ok.error());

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
  r.confidence_interval =
      ConfidenceInterval{ci_level, e->mu_hat - z * e->sigma, e->mu_hat + z * e->sigma, e->sigma, z * e->sigma};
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
