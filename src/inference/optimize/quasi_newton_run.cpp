// The quasi-Newton run of the minimiser: the solver settings taken from the
// configuration, one run of the L-BFGS component over a BoundedProblem, its
// rerun in scaled variables after a stall, the clamped-bounds path, and the
// texts that report how a run ended.
#include <algorithm>
#include <cmath>

#include "inference/optimize/bounded_problem.hpp"
#include "inference/optimize/lbfgs.hpp"
#include "inference/optimize/optimizer_internal.hpp"

namespace qx::inference {

std::size_t automatic_memory(std::size_t n) { return std::min<std::size_t>(std::max<std::size_t>(n / 5, 10), 50); }

CoreResult<void> measure_curvature_cache(ObjectiveFunction& objective, std::span<const double> x,
                                         std::span<const Bound> bounds, detail::ScaleCache& cache) {
  detail::EvaluationCounters counters;
  detail::BoundedProblem problem(objective, bounds, counters);
  const std::vector<double> at = clamp_to_bounds(x, bounds);
  std::vector<double> g(at.size());
  if (auto ok = problem.gradient(at, g); !ok) return core::fail(CoreError::computation(ok.error()));
  detail::measure_scale_cache(problem, at, g, bounds, cache);
  return {};
}

}  // namespace qx::inference

namespace qx::inference::detail {

std::string termination_text(const detail::LbfgsOutcome& outcome) {
  switch (outcome.termination) {
    case detail::LbfgsTermination::SolverConverged:
      return "Solver converged";
    case detail::LbfgsTermination::TargetCostReached:
      return "Target cost value reached";
    case detail::LbfgsTermination::MaxItersReached:
      return "Maximum number of iterations reached";
    case detail::LbfgsTermination::Stalled:
      return outcome.reason;
    case detail::LbfgsTermination::NotTerminated:
      break;
  }
  return "Running";
}

bool termination_converged(detail::LbfgsTermination t) {
  return t == detail::LbfgsTermination::SolverConverged || t == detail::LbfgsTermination::TargetCostReached;
}

// Solver settings shared by both quasi-Newton paths; fails on a negative tol.
CoreResult<detail::LbfgsSettings> lbfgs_settings(const OptimizerConfig& config, std::size_t n) {
  detail::LbfgsSettings s;
  s.memory = config.m == 0 ? automatic_memory(n) : static_cast<std::size_t>(config.m);
  s.grad_tol = config.tol;
  s.spread_gradient_test = config.spread_gradient_test;
  if (config.tol == 0.0) {
    s.cost_tol = 0.0;
  } else {
    const double c = 0.1 * config.tol;
    s.cost_tol = c > 1e-12 ? c : 1e-12;  // a NaN tol gives 1e-12
  }
  s.max_iter = config.max_iter;
  if (config.line_search_profile == 1) s.c2 = 0.8;
  if (config.line_search_profile == 2) s.step_max = 0.5;
  if (auto ok = detail::check_lbfgs_settings(s); !ok) {
    return core::fail(CoreError::validation("Invalid optimizer configuration (tol): " + ok.error()));
  }
  return s;
}

CoreResult<QuasiNewtonRun> run_quasi_newton(ObjectiveFunction& objective, std::span<const Bound> bounds,
                                            std::span<const double> start, const detail::LbfgsSettings& s) {
  EvaluationCounters counters;
  BoundedProblem problem(objective, bounds, counters);
  auto run = detail::run_lbfgs(problem, start, bounds, s);
  if (!run) return core::fail(CoreError::validation("Optimization failed: " + run.error()));
  if (!run->best_param) return core::fail(CoreError::validation("No best parameters found"));
  return QuasiNewtonRun{std::move(*run), counters.fev.load(), counters.gev.load()};
}

// A run that stalls (the cost stopped falling while the gradient is still
// large) is most often one whose parameters differ in scale by orders of
// magnitude, such as a yield in the thousands beside a width in the
// hundredths: the plain steps of its first iterations move the large ones by
// nothing, and its curvature pairs never learn them. It is run again from its
// best point, with what is left of the iteration limit, in variables scaled
// by their curvature from the first step; the second run's outcome replaces
// the first when its best cost is no higher, and the counts add up. Runs that
// converge or reach the iteration limit never come here, so well-scaled
// problems keep their path exactly. A failure of the second run leaves the
// first outcome.
void restart_scaled(ObjectiveFunction& objective, std::span<const Bound> bounds, const detail::LbfgsSettings& settings,
                    QuasiNewtonRun& run) {
  if (run.outcome.iterations >= settings.max_iter) return;
  detail::LbfgsSettings again = settings;
  again.scale_from_start = true;
  again.max_iter = settings.max_iter - run.outcome.iterations;
  const std::vector<double> start = clamp_to_bounds(*run.outcome.best_param, bounds);
  auto second = run_quasi_newton(objective, bounds, start, again);
  if (!second) return;
  second->n_fev += run.n_fev;
  second->n_gev += run.n_gev;
  second->outcome.iterations += run.outcome.iterations;
  if (second->outcome.best_cost <= run.outcome.best_cost) {
    run = std::move(*second);
  } else {
    run.n_fev = second->n_fev;
    run.n_gev = second->n_gev;
    run.outcome.iterations = second->outcome.iterations;
  }
}

namespace {

// Whether the parameters' own magnitudes (|x| at the start, or the bound
// width for a parameter starting at 0) span more than kScaleSpread: a yield
// in the thousands beside a width in the hundredths. The plain first steps of
// the quasi-Newton run have unit length, so on such a problem they throw the
// small parameters onto their bounds and can leave the run in a worse
// minimum; it is scaled by the curvature from its first step instead.
// Likelihoods whose parameters are all of order one (the binned ones) keep
// their path.
constexpr double kScaleSpread = 1e3;

bool badly_scaled(std::span<const double> x0, std::span<const Bound> bounds) {
  double lo = kInf;
  double hi = 0.0;
  for (std::size_t i = 0; i < x0.size() && i < bounds.size(); ++i) {
    double s = std::fabs(x0[i]);
    if (!(s > 0.0)) s = bounds[i].second - bounds[i].first;
    if (!(s > 0.0) || !std::isfinite(s)) continue;
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  return hi > kScaleSpread * lo;
}

}  // namespace

CoreResult<OptimizationResult> clamped_path(const OptimizerConfig& config, ObjectiveFunction& objective,
                                            const std::vector<double>& x0, std::span<const Bound> bounds,
                                            SweepAids* sweep) {
  auto settings = lbfgs_settings(config, x0.size());
  if (!settings) return core::fail(settings.error());
  settings->scale_from_start = config.scale_from_start || badly_scaled(x0, bounds);
  settings->hold_kinks_at_start = config.start_near_minimum;
  settings->scale_cache = config.scale_cache;
  if (sweep) {
    settings->hold_kinks_at_start = true;
    settings->scale_cache = &sweep->scales;
  }
  auto f0 = objective.value(x0);
  if (!f0) return core::fail(f0.error());

  auto run = run_quasi_newton(objective, bounds, x0, *settings);
  if (!run) return core::fail(run.error());
  if (run->outcome.termination == detail::LbfgsTermination::Stalled) restart_scaled(objective, bounds, *settings, *run);

  OptimizationResult r;
  r.parameters = clamp_to_bounds(*run->outcome.best_param, bounds);
  r.fval = run->outcome.best_cost;
  r.n_iter = run->outcome.iterations;
  r.n_fev = run->n_fev;
  r.n_gev = run->n_gev;
  r.final_gradient = std::move(run->outcome.gradient);
  r.message = termination_text(run->outcome);
  r.converged = termination_converged(run->outcome.termination);
  r.initial_fval = *f0;
  r.edm = kNaN;
  return r;
}

}  // namespace qx::inference::detail
