// The gamma-variance objectives; see objectives.hpp.
//
// Per uncertain systematic with k nuisance parameters, quadratic form Q of
// its constraint (q/2 in the component basis) and v = exp(lambda), the
// negative log-likelihood adds
//
//   K ln v + Q / v + 1 / (4 eps^2 v),   K = (1/(2 eps^2) + k) / 2:
//
// the Gaussian constraint of the thetas with variance v ((k/2) ln v + Q/v)
// plus the gamma density of a variance estimate with shape 1/(4 eps^2) and
// mean v ((1/(4 eps^2)) (ln v + 1/v)). Minimised over v this gives
// v = (1 + 4 eps^2 Q) / (1 + 2 eps^2 k) and the profiled form
// K ln(1 + 4 eps^2 Q) + const of Cowan's profile likelihood, which the
// analytic perturbative path (perturbative_profile.hpp) evaluates directly.
// As eps -> 0 the variance scale tends to 1 and the fit to the
// covariance-weighted estimate.
#include "inference/combination/objectives.hpp"

#include <cmath>
#include <string>

namespace qx::inference::combination {

namespace {

// Equality is exact, with no tolerance, since a cached gradient belongs to its own point alone.
bool same_point(const std::vector<double>& a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;  // a NaN never matches
  }
  return true;
}

// A view without a copy: it must not outlive the storage behind `x`, and the range is not checked
// here, so the evaluators compare the length of x with their layout first.
Eigen::Map<const Vector> view(std::span<const double> x, std::size_t start, std::size_t size) {
  return Eigen::Map<const Vector>(x.data() + start, static_cast<Eigen::Index>(size));
}

// The constraint terms of one systematic: value contribution and the
// derivative by its log-variance, for quadratic form `quad` (the 1/v term).
struct VarianceTerm {
  double value;
  double gradient;
};
// `quad` is Q with its factor 1/2 already in, and `eps` must not be 0. With eps = 0.5, k = 1,
// lambda = 0 and quad = 0, coeff is 1.5 and gamma_term 1, so the value is 1 and the gradient 0.5;
// the gradient vanishes at v = 1 / 1.5, as the formula for the minimum says.
VarianceTerm variance_term(double eps, double k, double lambda, double quad) {
  const double v = std::exp(lambda);
  const double two_eps2 = 2.0 * eps * eps;
  const double coeff = 0.5 * (1.0 / two_eps2 + k);
  const double gamma_term = 1.0 / (2.0 * two_eps2 * v);
  return VarianceTerm{coeff * lambda + quad / v + gamma_term, coeff - quad / v - gamma_term};
}

}  // namespace

// Value and gradient come from one evaluation, so asking for both at the same point in turn
// computes it once, unless another point replaces the cached one in between.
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
  // `e` is this call's own copy, so moving out of it leaves the cached gradient whole.
  return std::move(e->gradient);
}

// Keeps the last evaluated point only. `hit` is set to true on a match and otherwise left alone,
// so the caller must start it at false. A failed evaluation is neither stored nor counted.
CoreResult<GvmEvaluation> CachedGvmObjective::cached_or_evaluated(std::span<const double> x, bool& hit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cache_ && same_point(cache_->params, x)) {
      hit = true;
      return *cache_;
    }
  }
  // The evaluation runs outside the lock so that threads don't wait on each other's. Two of them
  // may therefore compute the same point, both are counted, and the later store stays.
  auto fresh = evaluate(x);
  if (!fresh) return fresh;
  evaluations_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu_);
  cache_ = *fresh;
  return fresh;
}

CoreResult<GvmEvaluation> GvmObjective::evaluate(std::span<const double> x) const {
  return evaluate_gvm_objective(handle_, x);
}

// Adds half the residual's quadratic form to one variance term per systematic, and fills the
// gradient in the same pass. x[0] is the common value, theta_ranges place the thetas and
// variance_indices the log-variances.
CoreResult<GvmEvaluation> evaluate_gvm_objective(const CombinationHandle& handle, std::span<const double> x) {
  const CombinationProblem& p = *handle.problem;
  if (x.size() != p.n_params) {
    return core::fail(CoreError::validation("objective parameter length mismatch: got=" + std::to_string(x.size()) +
                                            " expected=" + std::to_string(p.n_params)));
  }
  Vector prediction = x[0] * p.ones;
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const IndexRange r = p.theta_ranges[s];
    prediction += p.gvm_systematics[s].shift * view(x, r.start, r.size());
  }
  const Vector residual = handle.values - prediction;
  // Shared by the value and by every data part of the gradient; using it as the derivative of r^T
  // W r / 2 relies on fixed_precision being symmetric.
  const Vector weighted = p.fixed_precision * residual;

  GvmEvaluation out;
  out.params.assign(x.begin(), x.end());
  out.gradient.assign(x.size(), 0.0);
  out.value = 0.5 * residual.dot(weighted);
  out.gradient[0] = -weighted.sum();
  for (std::size_t s = 0; s < p.gvm_systematics.size(); ++s) {
    const GvmSystematic& g = p.gvm_systematics[s];
    const IndexRange r = p.theta_ranges[s];
    // The index is optional and read without a test, so each entry of gvm_systematics must have
    // one.
    const std::size_t vi = *p.variance_indices[s];
    const double v = std::exp(x[vi]);
    const Vector centred = view(x, r.start, r.size()).array() - g.aux_mean;
    // The first part comes through the residual, which falls by `shift` times a change in theta;
    // the second is the derivative of |theta - aux_mean|^2 / (2 v).
    const Vector grad_theta = -(g.shift.transpose() * weighted) + centred / v;
    for (std::size_t j = 0; j < r.size(); ++j) out.gradient[r.start + j] = grad_theta(static_cast<Eigen::Index>(j));
    const VarianceTerm t =
        variance_term(g.error_on_error, static_cast<double>(r.size()), x[vi], 0.5 * centred.squaredNorm());
    out.value += t.value;
    out.gradient[vi] = t.gradient;
  }
  return out;
}

// Each systematic takes n thetas followed by its log-variance, after the common value at 0. With n
// = 3 and two systematics the ranges are [1, 4) and [5, 8), the log-variances sit at 4 and 8, and
// n_params is 9.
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

// Here each systematic has one theta per measurement, scaled by its magnitudes, and the
// correlation sits in the constraint instead of in a shift matrix. Indices must come from the
// objective's own layout, not from the problem's theta_ranges.
CoreResult<GvmEvaluation> evaluate_paper_objective(const PaperGvmObjective& objective, std::span<const double> x) {
  const PaperParameterLayout& layout = objective.layout();
  const CombinationHandle& handle = objective.handle();
  const CombinationProblem& p = *handle.problem;
  if (x.size() != layout.n_params) {
    return core::fail(CoreError::validation("paper objective parameter length mismatch: got=" +
                                            std::to_string(x.size()) + " expected=" + std::to_string(layout.n_params)));
  }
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
  // Each residual entry falls by one per unit of x[0], hence minus the sum.
  out.gradient[0] = -weighted.sum();
  for (std::size_t i = 0; i < p.gvm_systematics.size(); ++i) {
    const GvmSystematic& g = p.gvm_systematics[i];
    const std::size_t start = layout.theta_ranges[i].start;
    const std::size_t vi = layout.variance_indices[i];
    const Vector d = view(x, start, n).array() - g.aux_mean;
    // Serves twice: d^T e / 2 is the quadratic form, and e / v its gradient by the thetas, which
    // needs a symmetric inverse.
    const Vector e = g.corr_regularized_inverse * d;
    const double v = std::exp(x[vi]);
    Vector data_pull = weighted.cwiseProduct(g.magnitudes);
    // The residual sees the thetas only through on_range, so below full rank the data part of the
    // gradient has to go through the projector too; otherwise value and gradient would disagree.
    // The constraint part e is not projected here.
    if (!g.full_rank()) data_pull = g.range_projector * data_pull;
    for (std::size_t j = 0; j < n; ++j) {
      const auto jj = static_cast<Eigen::Index>(j);
      out.gradient[start + j] = e(jj) / v - data_pull(jj);
    }
    // The rank, not n, counts as k, and saturated_paper_value has to use the same count.
    const VarianceTerm t = variance_term(g.error_on_error, static_cast<double>(g.rank()), x[vi], 0.5 * d.dot(e));
    out.value += t.value;
    out.gradient[vi] = t.gradient;
  }
  return out;
}

namespace {
// The minimum of variance_term over v at quad = 0, reached at v = 1 / (1 + 2 eps^2 k), where Q / v
// is gone and the gamma term equals K. With eps = 0.5 and k = 1 this is 1.5 (1 - ln 1.5), about
// 0.892.
double saturated_term(double eps, double k) {
  const double two_eps2 = 2.0 * eps * eps;
  return 0.5 * (1.0 / two_eps2 + k) * (1.0 - std::log(1.0 + two_eps2 * k));
}
}  // namespace

// What evaluate_gvm_objective gives with no residual, the thetas at aux_mean and each variance at
// its minimum. It takes k from the theta ranges as that function does, so the two must change
// together.
double saturated_gvm_value(const CombinationProblem& problem) {
  double total = 0.0;
  for (std::size_t s = 0; s < problem.gvm_systematics.size(); ++s) {
    total +=
        saturated_term(problem.gvm_systematics[s].error_on_error, static_cast<double>(problem.theta_ranges[s].size()));
  }
  return total;
}

// The counterpart for evaluate_paper_objective; the two baselines differ where a rank differs from
// the size of its theta range.
double saturated_paper_value(const CombinationProblem& problem) {
  double total = 0.0;
  for (const GvmSystematic& g : problem.gvm_systematics) {
    total += saturated_term(g.error_on_error, static_cast<double>(g.rank()));
  }
  return total;
}

std::vector<Bound> gvm_parameter_bounds(const CombinationProblem& problem) {
  // Every entry starts with the bounds of mu and the loops below overwrite the thetas and
  // log-variances, so an index that neither covers, such as 0, keeps mu_bounds.
  std::vector<Bound> bounds(problem.n_params, problem.mu_bounds);
  for (const IndexRange& r : problem.theta_ranges) {
    for (std::size_t i = r.start; i < r.end; ++i) bounds[i] = {-kThetaBound, kThetaBound};
  }
  for (const auto& vi : problem.variance_indices) {
    if (vi) bounds[*vi] = {-kLogVarianceBound, kLogVarianceBound};
  }
  return bounds;
}

// Sized by the paper layout, whose parameter count can differ from problem.n_params, so the two
// sets of bounds are not interchangeable.
std::vector<Bound> paper_parameter_bounds(const PaperGvmObjective& objective) {
  const PaperParameterLayout& layout = objective.layout();
  std::vector<Bound> bounds(layout.n_params, objective.handle().problem->mu_bounds);
  for (const IndexRange& r : layout.theta_ranges) {
    for (std::size_t i = r.start; i < r.end; ++i) bounds[i] = {-kThetaBound, kThetaBound};
  }
  for (std::size_t vi : layout.variance_indices) bounds[vi] = {-kLogVarianceBound, kLogVarianceBound};
  return bounds;
}

// Holds mu by a bound of zero width instead of removing it, so the objective keeps its parameter
// layout and the result its indices. The caller's bounds and start are copied, not changed.
CoreResult<OptimizationResult> fit_with_fixed_mu(ObjectiveFunction& objective, std::span<const Bound> bounds,
                                                 std::span<const double> start, double mu,
                                                 const OptimizerConfig& config) {
  std::vector<Bound> fixed(bounds.begin(), bounds.end());
  std::vector<double> x0(start.begin(), start.end());
  if (!fixed.empty()) fixed[0] = {mu, mu};
  // The start must move along with the bound, or it would lie outside the box whenever start[0]
  // differs from mu.
  if (!x0.empty()) x0[0] = mu;
  return minimize_bounded(config, objective, x0, fixed);
}

// The values in these three configurations are positional, so they depend on the order in which
// OptimizerConfig takes them.
OptimizerConfig joint_fit_config() { return OptimizerConfig{5000, 1e-9, 30, false, 0}; }
OptimizerConfig coarse_fit_config() { return OptimizerConfig{500, 1e-5, 5, false, 1}; }
OptimizerConfig precise_fit_config() { return OptimizerConfig{2000, 1e-7, 10, false, 2}; }

}  // namespace qx::inference::combination
