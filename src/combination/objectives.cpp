// The gamma-variance objectives; see objectives.hpp.
//
// Per uncertain systematic with k nuisance parameters, quadratic form Q of
// its constraint (q/2 in the component basis) and v = exp(lambda), the
// negative log-likelihood adds
//
//   K ln v + Q / v + c0 / v,   c0 = 1/(4 eps^2),   K = c0 + k/2:
//
// the Gaussian constraint of the thetas with variance v ((k/2) ln v + Q/v)
// plus the gamma density of a variance estimate with shape 1/(4 eps^2) and
// mean v (c0 (ln v + 1/v)). Minimised over v this gives
// v = (1 + 4 eps^2 Q) / (1 + 2 eps^2 k) and the profiled form
// K ln(1 + 4 eps^2 Q) + const of Cowan's profile likelihood, which the
// analytic perturbative path (perturbative_profile.hpp) evaluates directly.
// As eps -> 0 the variance scale tends to 1 and the fit to the
// covariance-weighted estimate.
//
// The objectives leave out the constant c0 of every systematic and write
// c0 (lambda + e^-lambda - 1) with a cancellation-free phi(lambda): with c0
// near 1e15 (eps 1e-8) the terms K lambda and c0 / v would otherwise carry no
// digit of the O(1) changes the fit is made of. The saturated values below
// leave out the same constants, so every difference of values is unchanged.
#include "combination/objectives.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace qx::combination {

namespace {

bool same_point(const std::vector<double>& a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;  // a NaN never matches
  }
  return true;
}

Eigen::Map<const Vector> view(std::span<const double> x, std::size_t start, std::size_t size) {
  return Eigen::Map<const Vector>(x.data() + start, static_cast<Eigen::Index>(size));
}

// lambda + e^-lambda - 1 without cancellation: its series near 0, where
// the two terms agree in most of their digits.
double phi(double lambda) {
  if (std::fabs(lambda) < 0.1) {
    double term = lambda * lambda / 2.0;  // lambda^j (-1)^j / j! from j = 2
    double sum = 0.0;
    for (int j = 3; j < 20 && term != 0.0; ++j) {
      sum += term;
      term *= -lambda / j;
    }
    return sum;
  }
  return lambda + std::expm1(-lambda);
}

// The constraint terms of one systematic: value contribution (without its
// constant c0) and the derivative by its log-variance, for quadratic form
// `quad` (the 1/v term).
struct VarianceTerm {
  double value;
  double gradient;
};
VarianceTerm variance_term(double eps, double k, double lambda, double quad) {
  const double inv_v = std::exp(-lambda);
  const double c0 = 1.0 / (4.0 * eps * eps);
  return VarianceTerm{c0 * phi(lambda) + 0.5 * k * lambda + quad * inv_v,
                      -c0 * std::expm1(-lambda) + 0.5 * k - quad * inv_v};
}

}  // namespace

CoreResult<double> CachedGvmObjective::value(std::span<const double> x) {
  bool hit = false;
  auto e = cached_or_evaluated(x, hit);
  if (!e) return core::fail(e.error());
  return e->value;
}

CoreResult<std::vector<double>> CachedGvmObjective::gradient(std::span<const double> x) {
  bool hit = false;
  auto e = cached_or_evaluated(x, hit);
  if (!e) return core::fail(e.error());
  return std::move(e->gradient);
}

CoreResult<GvmEvaluation> CachedGvmObjective::cached_or_evaluated(std::span<const double> x, bool& hit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cache_ && same_point(cache_->params, x)) {
      hit = true;
      return *cache_;
    }
  }
  auto fresh = evaluate(x);
  if (!fresh) return fresh;
  evaluations_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu_);
  cache_ = *fresh;
  return fresh;
}

CoreResult<ProfiledThetas> profile_thetas_in_closed_form(const CombinationHandle& handle, double mu,
                                                         std::span<const double> log_variances) {
  const CombinationProblem& p = *handle.problem;
  const std::size_t m = p.gvm_systematics.size();
  if (log_variances.size() != m) {
    return core::fail(CoreError::validation("profiled thetas need one log-variance per uncertain systematic: got=" +
                                            std::to_string(log_variances.size()) + " expected=" + std::to_string(m)));
  }
  Vector d = handle.values.array() - mu;  // y - mu first, as in the objectives
  // M = B B' with B = [F, sqrt(v_1) Gamma_1, ...]: solved through B, whose
  // conditioning is the square root of M's.
  Eigen::Index columns = p.fixed_factor.cols();
  for (const GvmSystematic& g : p.gvm_systematics) columns += g.shift.cols();
  Matrix b(static_cast<Eigen::Index>(p.n), columns);
  b.leftCols(p.fixed_factor.cols()) = p.fixed_factor;
  Eigen::Index at = p.fixed_factor.cols();
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    d -= g.aux_mean * g.magnitudes;
    b.middleCols(at, g.shift.cols()) = std::exp(0.5 * log_variances[s]) * g.shift;
    at += g.shift.cols();
  }
  const FactorSolve solved = solve_through_factor(b, d);
  const Vector* a = &solved.solution;
  ProfiledThetas out;
  out.value = 0.5 * solved.quadratic;
  out.d_mu = -a->sum();
  for (std::size_t s = 0; s < m; ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const double v = std::exp(log_variances[s]);
    const Vector pull = g.shift.transpose() * *a;
    out.d_log_variances.push_back(-0.5 * v * pull.squaredNorm());
    out.coordinates.emplace_back(v * pull);
  }
  return out;
}

namespace {

// The objective with the thetas profiled in closed form: the Gaussian part
// of profile_thetas_in_closed_form plus each systematic's variance terms at
// its rank; the theta entries of x are not read and get gradient 0.
CoreResult<GvmEvaluation> evaluate_with_profiled_thetas(const CombinationHandle& handle, std::span<const double> x,
                                                        const std::vector<std::size_t>& variance_indices) {
  const CombinationProblem& p = *handle.problem;
  std::vector<double> logs;
  for (std::size_t vi : variance_indices) logs.push_back(x[vi]);
  auto profiled = profile_thetas_in_closed_form(handle, x[0], logs);
  if (!profiled) return core::fail(profiled.error());
  GvmEvaluation out;
  out.params.assign(x.begin(), x.end());
  out.gradient.assign(x.size(), 0.0);
  out.value = profiled->value;
  out.gradient[0] = profiled->d_mu;
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const VarianceTerm t = variance_term(g.error_on_error, static_cast<double>(g.rank()), logs[s], 0.0);
    out.value += t.value;
    out.gradient[variance_indices[s]] = profiled->d_log_variances[s] + t.gradient;
  }
  return out;
}

std::vector<std::size_t> component_variance_indices(const CombinationProblem& p) {
  std::vector<std::size_t> out;
  for (const auto& vi : p.variance_indices) out.push_back(*vi);
  return out;
}

// The log-variances of x at the given indices.
std::vector<double> log_variances_of(const std::vector<double>& x, const std::vector<std::size_t>& indices) {
  std::vector<double> out;
  for (std::size_t vi : indices) out.push_back(vi < x.size() ? x[vi] : 0.0);
  return out;
}

}  // namespace

CoreResult<GvmEvaluation> GvmObjective::evaluate(std::span<const double> x) const {
  return evaluate_gvm_objective(handle_, x);
}

CoreResult<void> GvmObjective::write_profiled_thetas(std::vector<double>& x) const {
  const CombinationProblem& p = *handle_.problem;
  if (!p.thetas_in_closed_form || x.size() != p.n_params) return {};
  auto profiled = profile_thetas_in_closed_form(handle_, x[0], log_variances_of(x, component_variance_indices(p)));
  if (!profiled) return core::fail(profiled.error());
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const IndexRange r = p.theta_ranges[s];
    for (std::size_t j = 0; j < r.size(); ++j) x[r.start + j] = profiled->coordinates[s](static_cast<Eigen::Index>(j));
  }
  return {};
}

CoreResult<GvmEvaluation> evaluate_gvm_objective(const CombinationHandle& handle, std::span<const double> x) {
  const CombinationProblem& p = *handle.problem;
  if (x.size() != p.n_params) {
    return core::fail(CoreError::validation("objective parameter length mismatch: got=" + std::to_string(x.size()) +
                                            " expected=" + std::to_string(p.n_params)));
  }
  if (p.thetas_in_closed_form) return evaluate_with_profiled_thetas(handle, x, component_variance_indices(p));
  // theta_s = aux_mean + F_s z_s: the constraint is centred at aux_mean in
  // every measurement, as in the per-measurement basis, so that the model
  // does not depend on the signs and order of the eigen-directions.
  //
  // y - mu first: near the minimum the two agree in most of their digits and
  // their difference is exact, while mu plus the small shifts, rounded to
  // the precision of mu, would lose the digits of the residual (with
  // statistical errors 1e-5 of the values, gradient noise far above the
  // tolerance of the fit).
  Vector residual = handle.values.array() - x[0];
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const IndexRange r = p.theta_ranges[s];
    residual -= g.shift * view(x, r.start, r.size()) + g.aux_mean * g.magnitudes;
  }
  const Vector weighted = p.fixed_precision * residual;

  GvmEvaluation out;
  out.params.assign(x.begin(), x.end());
  out.gradient.assign(x.size(), 0.0);
  out.value = 0.5 * residual.dot(weighted);
  out.gradient[0] = -weighted.sum();
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const IndexRange r = p.theta_ranges[s];
    const std::size_t vi = *p.variance_indices[s];
    const double v = std::exp(x[vi]);
    const Vector centred = view(x, r.start, r.size());
    const Vector grad_theta = -(g.shift.transpose() * weighted) + centred / v;
    for (std::size_t j = 0; j < r.size(); ++j) out.gradient[r.start + j] = grad_theta(static_cast<Eigen::Index>(j));
    const VarianceTerm t =
        variance_term(g.error_on_error, static_cast<double>(r.size()), x[vi], 0.5 * centred.squaredNorm());
    out.value += t.value;
    out.gradient[vi] = t.gradient;
  }
  return out;
}

PaperGvmObjective::PaperGvmObjective(CombinationHandle handle) : handle_(std::move(handle)) {
  const std::size_t n = handle_.problem->n;
  std::size_t next = 1;
  for (std::size_t i = 0; i < handle_.problem->gvm_systematics.size(); ++i) {
    layout_.theta_ranges.push_back(IndexRange{next, next + n});
    layout_.variance_indices.push_back(next + n);
    next += n + 1;
  }
  layout_.n_params = next;
}

CoreResult<GvmEvaluation> PaperGvmObjective::evaluate(std::span<const double> x) const {
  return evaluate_paper_objective(*this, x);
}

CoreResult<void> PaperGvmObjective::write_profiled_thetas(std::vector<double>& x) const {
  const CombinationProblem& p = *handle_.problem;
  if (!p.thetas_in_closed_form || x.size() != layout_.n_params) return {};
  auto profiled = profile_thetas_in_closed_form(handle_, x[0], log_variances_of(x, layout_.variance_indices));
  if (!profiled) return core::fail(profiled.error());
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const Vector theta = (g.loading * profiled->coordinates[s]).array() + g.aux_mean;
    for (std::size_t j = 0; j < p.n; ++j) x[layout_.theta_ranges[s].start + j] = theta(static_cast<Eigen::Index>(j));
  }
  return {};
}

CoreResult<GvmEvaluation> evaluate_paper_objective(const PaperGvmObjective& objective, std::span<const double> x) {
  const PaperParameterLayout& layout = objective.layout();
  const CombinationHandle& handle = objective.handle();
  const CombinationProblem& p = *handle.problem;
  if (x.size() != layout.n_params) {
    return core::fail(CoreError::validation("paper objective parameter length mismatch: got=" +
                                            std::to_string(x.size()) + " expected=" + std::to_string(layout.n_params)));
  }
  if (p.thetas_in_closed_form) return evaluate_with_profiled_thetas(handle, x, layout.variance_indices);
  const std::size_t n = p.n;
  Vector residual = handle.values.array() - x[0];
  for (std::size_t i = 0; i < p.gvm_systematics.size(); ++i) {
    const GvmSystematic& g = p.gvm_systematics[i];
    residual -= g.magnitudes.cwiseProduct(g.on_range(view(x, layout.theta_ranges[i].start, n)));
  }
  const Vector weighted = p.fixed_precision * residual;

  GvmEvaluation out;
  out.params.assign(x.begin(), x.end());
  out.gradient.assign(x.size(), 0.0);
  out.value = 0.5 * residual.dot(weighted);
  out.gradient[0] = -weighted.sum();
  for (std::size_t i = 0; i < p.gvm_systematics.size(); ++i) {
    const GvmSystematic& g = p.gvm_systematics[i];
    const std::size_t start = layout.theta_ranges[i].start;
    const std::size_t vi = layout.variance_indices[i];
    const Vector d = view(x, start, n).array() - g.aux_mean;
    const Vector e = g.corr_regularized_inverse * d;
    const double v = std::exp(x[vi]);
    Vector data_pull = weighted.cwiseProduct(g.magnitudes);
    if (!g.full_rank()) data_pull = g.range_projector * data_pull;
    for (std::size_t j = 0; j < n; ++j) {
      const auto jj = static_cast<Eigen::Index>(j);
      out.gradient[start + j] = e(jj) / v - data_pull(jj);
    }
    const VarianceTerm t = variance_term(g.error_on_error, static_cast<double>(g.rank()), x[vi], 0.5 * d.dot(e));
    out.value += t.value;
    out.gradient[vi] = t.gradient;
  }
  return out;
}

namespace {
// K (1 - ln(1 + 2 eps^2 k)) less the constant c0 the objectives leave out:
// k/2 - K ln(1 + 2 eps^2 k).
double saturated_term(double eps, double k) {
  const double two_eps2 = 2.0 * eps * eps;
  return 0.5 * k - 0.5 * (1.0 / two_eps2 + k) * std::log1p(two_eps2 * k);
}
}  // namespace

double saturated_gvm_value(const CombinationProblem& problem) {
  double total = 0.0;
  for (std::size_t s = 0; s < problem.gvm_systematics.size(); ++s) {
    total +=
        saturated_term(problem.gvm_systematics[s].error_on_error, static_cast<double>(problem.theta_ranges[s].size()));
  }
  return total;
}

double saturated_paper_value(const CombinationProblem& problem) {
  double total = 0.0;
  for (const GvmSystematic& g : problem.gvm_systematics) {
    total += saturated_term(g.error_on_error, static_cast<double>(g.rank()));
  }
  return total;
}

std::vector<inference::Bound> gvm_parameter_bounds(const CombinationProblem& problem) {
  std::vector<inference::Bound> bounds(problem.n_params, problem.mu_bounds);
  for (const IndexRange& r : problem.theta_ranges) {
    for (std::size_t i = r.start; i < r.end; ++i) bounds[i] = {-kThetaBound, kThetaBound};
  }
  for (const auto& vi : problem.variance_indices) {
    if (vi) bounds[*vi] = {-kLogVarianceBound, kLogVarianceBound};
  }
  return bounds;
}

std::vector<inference::Bound> paper_parameter_bounds(const PaperGvmObjective& objective) {
  const PaperParameterLayout& layout = objective.layout();
  std::vector<inference::Bound> bounds(layout.n_params, objective.handle().problem->mu_bounds);
  for (const IndexRange& r : layout.theta_ranges) {
    for (std::size_t i = r.start; i < r.end; ++i) bounds[i] = {-kThetaBound, kThetaBound};
  }
  for (std::size_t vi : layout.variance_indices) bounds[vi] = {-kLogVarianceBound, kLogVarianceBound};
  return bounds;
}

namespace {

// The scale of mu: one standard error of the covariance-weighted estimate.
// mu is the one parameter with the unit of the measurements (the thetas and
// log-variances have none), so in this coordinate the gradient-norm and
// line-search rules of the minimiser see the same numbers in every unit.
double mu_scale(const CombinationProblem& p) {
  return std::isfinite(p.sigma_total) && p.sigma_total > 0.0 ? 1.0 / p.sigma_total : 1.0;
}

// The scale of the log-variance of a systematic with error on error eps.
double log_variance_scale(double eps) {
  const double c0 = 1.0 / (4.0 * eps * eps);
  return c0 > 100.0 ? std::sqrt(c0) : 1.0;
}

// The objective in the coordinates u = scale * x.
class ScaledObjective final : public inference::ObjectiveFunction {
 public:
  ScaledObjective(inference::ObjectiveFunction& inner, std::vector<double> scales)
      : inner_(inner), scales_(std::move(scales)) {}
  CoreResult<double> value(std::span<const double> u) override { return inner_.value(unscaled(u)); }
  CoreResult<std::vector<double>> gradient(std::span<const double> u) override {
    auto g = inner_.gradient(unscaled(u));
    if (!g) return g;
    for (std::size_t i = 0; i < g->size() && i < scales_.size(); ++i) (*g)[i] /= scales_[i];
    return g;
  }
  const std::vector<double>& scales() const { return scales_; }
  std::vector<double> unscaled(std::span<const double> u) const {
    std::vector<double> x(u.begin(), u.end());
    for (std::size_t i = 0; i < x.size() && i < scales_.size(); ++i) {
      if (scales_[i] != 1.0) x[i] /= scales_[i];
    }
    return x;
  }

 private:
  inference::ObjectiveFunction& inner_;
  std::vector<double> scales_;
};

}  // namespace

std::vector<double> GvmObjective::coordinate_scales() const {
  const CombinationProblem& p = *handle_.problem;
  std::vector<double> out(p.n_params, 1.0);
  out[0] = mu_scale(p);
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    if (p.variance_indices[s]) out[*p.variance_indices[s]] = log_variance_scale(p.gvm_systematics[s].error_on_error);
  }
  return out;
}

std::vector<double> PaperGvmObjective::coordinate_scales() const {
  const CombinationProblem& p = *handle_.problem;
  std::vector<double> out(layout_.n_params, 1.0);
  out[0] = mu_scale(p);
  for (std::size_t i = 0; i < p.gvm_systematics.size(); ++i) {
    out[layout_.variance_indices[i]] = log_variance_scale(p.gvm_systematics[i].error_on_error);
  }
  return out;
}

CoreResult<inference::OptimizationResult> minimize_gvm(const inference::OptimizerConfig& config,
                                                       CachedGvmObjective& objective, std::span<const double> start,
                                                       std::span<const inference::Bound> bounds) {
  std::vector<double> scales = objective.coordinate_scales();
  // A fixed parameter is left as it is: the minimiser holds it at its value,
  // which a scaled copy would reproduce only to rounding.
  for (std::size_t i = 0; i < scales.size() && i < bounds.size(); ++i) {
    if (bounds[i].first == bounds[i].second) scales[i] = 1.0;
  }
  if (scales.size() != start.size() || scales.size() != bounds.size() ||
      std::all_of(scales.begin(), scales.end(), [](double s) { return s == 1.0; })) {
    auto r = inference::minimize_bounded(config, objective, start, bounds);
    if (!r) return r;
    if (auto ok = objective.write_profiled_thetas(r->parameters); !ok) return core::fail(ok.error());
    return r;
  }
  std::vector<double> u0(start.begin(), start.end());
  std::vector<inference::Bound> scaled_bounds(bounds.begin(), bounds.end());
  for (std::size_t i = 0; i < scales.size(); ++i) {
    if (scales[i] == 1.0) continue;
    u0[i] *= scales[i];
    scaled_bounds[i] = {bounds[i].first * scales[i], bounds[i].second * scales[i]};
  }
  ScaledObjective scaled(objective, std::move(scales));
  auto r = inference::minimize_bounded(config, scaled, u0, scaled_bounds);
  if (!r) return r;
  r->parameters = scaled.unscaled(r->parameters);
  if (r->final_gradient) {
    const std::vector<double>& s = scaled.scales();
    for (std::size_t i = 0; i < r->final_gradient->size() && i < s.size(); ++i) (*r->final_gradient)[i] *= s[i];
  }
  if (auto ok = objective.write_profiled_thetas(r->parameters); !ok) return core::fail(ok.error());
  return r;
}

CoreResult<inference::OptimizationResult> fit_with_fixed_mu(inference::ObjectiveFunction& objective,
                                                            std::span<const inference::Bound> bounds,
                                                            std::span<const double> start, double mu,
                                                            const inference::OptimizerConfig& config) {
  std::vector<inference::Bound> fixed(bounds.begin(), bounds.end());
  std::vector<double> x0(start.begin(), start.end());
  if (!fixed.empty()) fixed[0] = {mu, mu};
  if (!x0.empty()) x0[0] = mu;
  if (auto* gvm = dynamic_cast<CachedGvmObjective*>(&objective)) return minimize_gvm(config, *gvm, x0, fixed);
  return inference::minimize_bounded(config, objective, x0, fixed);
}

inference::OptimizerConfig joint_fit_config() { return inference::OptimizerConfig{5000, 1e-9, 30, false, 0}; }
inference::OptimizerConfig coarse_fit_config() { return inference::OptimizerConfig{500, 1e-5, 5, false, 1}; }
inference::OptimizerConfig precise_fit_config() { return inference::OptimizerConfig{2000, 1e-7, 10, false, 2}; }

}  // namespace qx::combination
