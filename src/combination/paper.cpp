// The numerical-paper solver; see paper.hpp.
#include "combination/paper.hpp"

#include <cmath>

#include "combination/analytic.hpp"
#include "combination/profile_result.hpp"
#include "combination/statistics.hpp"
#include "core/parallel_join.hpp"

namespace qx::combination {

namespace {

// Used both to find an interval end and to evaluate the profile there, so the warm vector belongs
// to the same curve that met the target.
constexpr unsigned kPaperReweightingSteps = 1;
// Compared with measurements times all systematics, fixed ones included: 64 by 31 is 1984 and
// passes, 64 by 32 is 2048 and does not.
constexpr std::size_t kWarmStartSizeLimit = 2048;

}  // namespace

// Losing the scan or the centre loses the whole warm start, while a failure at one interval end
// leaves just that side empty.
std::optional<PaperWarmStart> perturbative_paper_warm_start(const PaperGvmObjective& objective, double ci_level) {
  const CombinationHandle& handle = objective.handle();
  const CombinationProblem& p = *handle.problem;
  std::size_t size = 0;
  // A product that overflows counts as too large.
  if (__builtin_mul_overflow(p.n, p.n_systematics, &size) || size >= kWarmStartSizeLimit) return std::nullopt;
  // Written as a negated range test so that a NaN level is refused too.
  if (!(ci_level > 0.0 && ci_level < 1.0)) return std::nullopt;
  auto scan = perturbative_mu_scan(handle, p.mu_bounds.first, p.mu_bounds.second);
  if (!scan) return std::nullopt;
  auto center = map_paper_warm_start(objective, scan->mu, scan->profile());
  if (!center) return std::nullopt;
  PaperWarmStart warm{std::move(*center), std::nullopt, std::nullopt};
  if (!check_perturbative_validity(p, scan->thetas)) return warm;

  // The profile value is a negative log-likelihood, half the chi-square scale, hence the halved
  // quantile: at 95% the quantile is about 3.84 and the target lies 1.92 above the scan's minimum.
  const double target = scan->value + chi2_quantile_one_dof(ci_level) / 2.0;
  const double step = interval_step(p);
  for (double direction : {-1.0, 1.0}) {
    auto end = perturbative_interval_end(handle, kPaperReweightingSteps, scan->mu, direction, step, target);
    if (!end) continue;
    // The search yields just the mu of the end, so the profile is evaluated again there for its
    // thetas and variance scales.
    auto point = evaluate_perturbative_profile(handle, kPaperReweightingSteps, *end);
    if (!point) continue;
    auto params = map_paper_warm_start(objective, *end, point->profile());
    if (!params) continue;
    (direction < 0.0 ? warm.lower : warm.upper) = WarmEndpoint{std::move(*params), *end};
  }
  return warm;
}

CoreResult<GvmFit> fit_paper_gvm_model(PaperGvmObjective& objective, std::span<const inference::Bound> bounds,
                                       const std::vector<double>* warm_center) {
  const CombinationHandle& handle = objective.handle();
  const CombinationProblem& problem = *handle.problem;
  std::optional<std::vector<double>> start;
  if (warm_center != nullptr) {
    start = *warm_center;
  } else if (auto scan = perturbative_mu_scan(handle, problem.mu_bounds.first, problem.mu_bounds.second)) {
    // A failed scan or mapping is not an error here; it leaves the start empty for the fallback
    // below.
    if (auto mapped = map_paper_warm_start(objective, scan->mu, scan->profile())) start = std::move(*mapped);
  }
  auto e = blue_estimate(handle);
  if (!e) return core::fail(e.error());
  if (!start) {
    // A log-variance of 0 means a variance scale of exp(0) = 1.
    start.emplace(objective.layout().n_params, 0.0);
    (*start)[0] = e->mu_hat;
  }
  auto starts = minimize_gvm_from_every_start(joint_fit_config(), objective, handle, *start, bounds);
  if (!starts) return core::fail(starts.error());
  GvmFit fit;
  fit.other_minima = std::move(starts->other_minima);
  // This pointer and the reference x below look into starts->best, which must therefore stay in
  // place until the loop has read the parameters.
  const inference::OptimizationResult* opt = &starts->best;
  const PaperParameterLayout& layout = objective.layout();
  const std::vector<double>& x = opt->parameters;
  const CombinationProblem& p = *objective.handle().problem;
  // Theta ranges, variance indices and uncertain systematics share one order, so a single index
  // serves all three.
  for (std::size_t i = 0; i < layout.theta_ranges.size(); ++i) {
    const IndexRange r = layout.theta_ranges[i];
    fit.variance_scales.push_back(std::exp(x[layout.variance_indices[i]]));
    // Entries off a rank-deficient systematic's range move nothing; the
    // thetas reported are those the measurements see.
    const Vector theta = p.gvm_systematics[i].on_range(
        Eigen::Map<const Vector>(x.data() + r.start, static_cast<Eigen::Index>(r.size())));
    fit.original_thetas.emplace_back(theta.data(), theta.data() + theta.size());
    // The norm is taken after the projection, so it agrees with the thetas reported beside it.
    fit.theta_norms.push_back(p.gvm_systematics[i].theta_norm(theta));
  }
  fit.optimization = std::move(starts->best);
  return fit;
}

// Brackets the crossing of the target between an inner point, starting at the fitted minimum, and
// an outer one at or above the target, then refines it. Coarse fits build the bracket and precise
// ones refine it. The direction is -1 for the lower end and 1 for the upper.
CoreResult<ProfileEnd> paper_profile_endpoint(inference::ObjectiveFunction& objective,
                                              std::span<const inference::Bound> bounds,
                                              const inference::OptimizerConfig& coarse,
                                              const inference::OptimizerConfig& precise, std::vector<double> x_hat,
                                              double fval, double direction, double step, double target, double max_eoe,
                                              const WarmEndpoint* warm) {
  const double lo = bounds[0].first;
  const double hi = bounds[0].second;
  const double mu_hat = x_hat[0];
  // A target below the fitted minimum counts as no rise, which keeps the square root real.
  const double t = max_of(target - fval, 0.0);
  // A parabola of standard error `step` rises by t at sqrt(2t) steps; the factor 1.5 aims beyond
  // that, so that one stride tends to bracket the end. For t = 1.92 the stride is about 2.94
  // steps; for t = 0.1 it would be 0.67, and the floor of one step applies.
  double stride = max_of(1.5 * step * std::sqrt(2.0 * t), step);
  BracketPoint inner{mu_hat, fval, std::move(x_hat)};
  std::optional<BracketPoint> outer;

  if (warm != nullptr) {
    const double m = clamp_to(warm->mu, lo, hi);
    if (direction * (m - mu_hat) > kNoWidth * step) {  // a warm end on the wrong side is ignored
      auto point = profiled_point(objective, bounds, warm->params, m, coarse);
      if (!point) return core::fail(point.error());
      // At or above the target the warm point closes the bracket and no expansion is needed; below
      // it, it becomes a closer inner point.
      if (point->value >= target) {
        outer = std::move(*point);
      } else {
        inner = std::move(*point);
        // The next stride repeats the distance already covered: from mu_hat 1 to a warm end at 3
        // it is 2.
        stride = max_of(step, std::fabs(m - mu_hat));
      }
    }
  }
  if (!outer) {
    // Each expansion is measured from the current inner point.
    auto expanded = expand_bracket(objective, bounds, coarse, inner, std::nullopt, direction, stride, step, target);
    if (!expanded) return core::fail(expanded.error());
    // Finding no outer point is not an error: the inner point is then reported as the end.
    if (!*expanded) return ProfileEnd{inner.mu, inner.converged};
    outer = std::move(**expanded);
  }
  // A bracket without width leaves nothing to refine.
  if (outer->mu == inner.mu) return ProfileEnd{inner.mu, inner.converged};
  return refine_profile_endpoint(objective, bounds, precise, std::move(inner), std::move(*outer), fval, target, step,
                                 max_eoe);
}

CoreResult<ProfileInterval> paper_profile_interval(PaperGvmObjective& objective,
                                                   std::span<const inference::Bound> bounds,
                                                   const std::vector<double>& x_hat, double fval, double q,
                                                   const PaperWarmStart* warm) {
  const CombinationProblem& p = *objective.handle().problem;
  // q is the rise in 2 NLL, so the target rises by half of it.
  const double target = fval + q / 2.0;
  const double step = interval_step(p);
  const double max_eoe = max_error_on_error(p);
  const inference::OptimizerConfig coarse = coarse_fit_config();
  const inference::OptimizerConfig precise = precise_fit_config();
  const WarmEndpoint* warm_lower = warm != nullptr && warm->lower ? &*warm->lower : nullptr;
  const WarmEndpoint* warm_upper = warm != nullptr && warm->upper ? &*warm->upper : nullptr;
  // Each branch fills its own slot, and both are set once the join returns.
  std::optional<CoreResult<ProfileEnd>> lower;
  std::optional<CoreResult<ProfileEnd>> upper;
  // Both branches use the same objective, so its evaluation must not rely on state that the other
  // side changes. Each call gets its own copy of x_hat, which it moves from.
  core::join_two(
      [&] {
        lower.emplace(paper_profile_endpoint(objective, bounds, coarse, precise, x_hat, fval, -1.0, step, target,
                                             max_eoe, warm_lower));
      },
      [&] {
        upper.emplace(paper_profile_endpoint(objective, bounds, coarse, precise, x_hat, fval, 1.0, step, target,
                                             max_eoe, warm_upper));
      });
  // The fixed order makes the reported error independent of which side finished first.
  if (!*lower) return core::fail(lower->error());
  if (!*upper) return core::fail(upper->error());
  return profile_interval_of(**lower, **upper);
}

CoreResult<PaperSolution> solve_numerical_paper(const CombinationHandle& handle, double ci_level,
                                                const std::optional<PaperWarmStart>& warm_start) {
  PaperGvmObjective objective(handle);
  const std::vector<inference::Bound> bounds = paper_parameter_bounds(objective);
  // A given warm start is taken whole: an end it lacks is not filled in from the perturbative
  // solution.
  const std::optional<PaperWarmStart> warm =
      warm_start ? warm_start : perturbative_paper_warm_start(objective, ci_level);
  auto fit = fit_paper_gvm_model(objective, bounds, warm ? &warm->center : nullptr);
  if (!fit) return core::fail(fit.error());
  auto interval = paper_profile_interval(objective, bounds, fit->optimization.parameters, fit->optimization.fval,
                                         chi2_quantile_one_dof(ci_level), warm ? &*warm : nullptr);
  if (!interval) return core::fail(interval.error());
  return PaperSolution{std::move(*fit), interval->lower, interval->upper, interval->converged};
}

CoreResult<MeasurementCombinationResult> combine_numerical_paper(const CombinationHandle& handle, double ci_level,
                                                                 const std::optional<PaperWarmStart>& warm_start) {
  auto solution = solve_numerical_paper(handle, ci_level, warm_start);
  if (!solution) return core::fail(solution.error());
  const CombinationProblem& p = *handle.problem;
  const GvmFit& fit = solution->fit;
  const inference::OptimizationResult& opt = fit.optimization;
  // Tested at the same height at which the interval was cut, and before any further fits are spent
  // on the standard error.
  if (auto ok =
          refuse_split_confidence_set(p, fit.other_minima, opt.fval, opt.fval + chi2_quantile_one_dof(ci_level) / 2.0,
                                      solution->lower, solution->upper, ci_level);
      !ok) {
    return core::fail(ok.error());
  }
  // The standard error: the interval where 2 NLL rises by 1.
  double sigma = std::fabs(solution->upper - solution->lower) / 2.0;
  bool standard_converged = true;
  // At the one-sigma level the interval already found gives sigma as half its width, so 0.8 to 1.4
  // gives 0.3. At other levels a second interval is profiled from the same minimum with q = 1,
  // without warm ends, since those belong to ci_level.
  if (!is_one_sigma_level(ci_level)) {
    PaperGvmObjective objective(handle);
    const std::vector<inference::Bound> bounds = paper_parameter_bounds(objective);
    auto one_sigma = paper_profile_interval(objective, bounds, opt.parameters, opt.fval, 1.0, nullptr);
    if (!one_sigma) return core::fail(one_sigma.error());
    sigma = std::fabs(one_sigma->upper - one_sigma->lower) / 2.0;
    standard_converged = one_sigma->converged;
  }
  // Convergence needs the joint fit, the interval and any separate one-sigma interval to have
  // converged. The iteration and evaluation counts are those of the chosen joint minimum, without
  // the profile fits.
  return profile_solver_result(
      p, ci_level, kGofNumericalPaper,
      ProfileOutcome{
          opt.parameters[0], solution->lower, solution->upper, sigma, opt.fval - saturated_paper_value(p),
          opt.converged && solution->interval_converged && standard_converged,
          OptimizerDiagnostics{std::string(kOptNumericalPaper), opt.n_iter, opt.n_fev, opt.n_gev, opt.message},
          fit.profile(), fit.theta_norms});
}

}  // namespace qx::combination
