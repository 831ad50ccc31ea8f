// The bounded minimiser: entry checks, fixed-parameter reduction, dispatch to
// the golden-section, clamped or smooth-bounds paths, and the result texts.
#include "inference/optimize/optimizer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "inference/optimize/joint_search.hpp"
#include "inference/optimize/lbfgs.hpp"

namespace qx::inference {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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

struct EvaluationCounters {
  std::atomic<std::uint64_t> fev{0};
  std::atomic<std::uint64_t> gev{0};
};

// The problem handed to the quasi-Newton component: clamps every point into
// the bounds and counts the calls. The gradient goes back unprojected: the
// component keeps its correction pairs from true gradient differences and
// applies the projection (detail::project_gradient) itself wherever the
// projected gradient is meant: the termination tests and the gradient it
// reports.
class BoundedProblem final : public detail::LbfgsProblem {
 public:
  BoundedProblem(ObjectiveFunction& objective, std::span<const Bound> bounds, EvaluationCounters& counters)
      : objective_(objective), bounds_(bounds), counters_(counters) {}

  std::expected<double, std::string> cost(std::span<const double> x) override {
    counters_.fev.fetch_add(1);
    clamp_into(x);
    auto v = objective_.value(xc_);
    if (!v) return std::unexpected(v.error().to_string());
    return *v;
  }

  std::expected<void, std::string> gradient(std::span<const double> x, std::vector<double>& out) override {
    counters_.gev.fetch_add(1);
    clamp_into(x);
    auto g = objective_.gradient(xc_);
    if (!g) return std::unexpected(g.error().to_string());
    out = std::move(*g);
    return {};
  }

  std::optional<std::vector<KinkSite>> kinks() const override { return objective_.kinks(); }

  // Not counted: a look along one coordinate, which the run confirms with
  // cost() before it takes the point.
  std::expected<double, std::string> cost_along(std::span<const double> x, std::size_t index, double to) override {
    clamp_into(x);
    if (index < xc_.size() && index < bounds_.size()) to = std::min(std::max(to, bounds_[index].first), bounds_[index].second);
    auto v = objective_.value_along(xc_, index, to);
    if (!v) return std::unexpected(v.error().to_string());
    return *v;
  }

 private:
  void clamp_into(std::span<const double> x) {
    xc_.assign(x.begin(), x.end());
    const std::size_t n = std::min(xc_.size(), bounds_.size());
    for (std::size_t i = 0; i < n; ++i) xc_[i] = std::min(std::max(xc_[i], bounds_[i].first), bounds_[i].second);
  }

  ObjectiveFunction& objective_;
  std::span<const Bound> bounds_;
  EvaluationCounters& counters_;
  std::vector<double> xc_;
};

// The smooth-bounds objective over unconstrained variables.
class SmoothBoundsObjective final : public ObjectiveFunction {
 public:
  SmoothBoundsObjective(ObjectiveFunction& inner, std::vector<BoundTransform> transforms)
      : inner_(inner), transforms_(std::move(transforms)) {}

  CoreResult<double> value(std::span<const double> y) override { return inner_.value(from_unbounded(transforms_, y)); }

  CoreResult<std::vector<double>> gradient(std::span<const double> y) override {
    auto g = inner_.gradient(from_unbounded(transforms_, y));
    if (!g) return g;
    const std::size_t n = std::min({g->size(), y.size(), transforms_.size()});
    for (std::size_t i = 0; i < n; ++i) (*g)[i] *= derivative(transforms_[i], y[i]);
    return g;
  }

  CoreResult<double> value_along(std::span<const double> y, std::size_t index, double to) override {
    if (index >= transforms_.size()) return ObjectiveFunction::value_along(y, index, to);
    const double t[1] = {to};
    const double x_to = from_unbounded(std::span<const BoundTransform>(&transforms_[index], 1), t)[0];
    return inner_.value_along(from_unbounded(transforms_, y), index, x_to);
  }

  // The kinks in the unconstrained variables.
  std::optional<std::vector<KinkSite>> kinks() const override {
    auto inner = inner_.kinks();
    if (!inner) return inner;
    std::vector<KinkSite> out;
    for (const KinkSite& k : *inner) {
      if (k.index >= transforms_.size()) continue;
      const double x[1] = {k.at};
      const double y = to_unbounded(std::span<const BoundTransform>(&transforms_[k.index], 1), x)[0];
      if (std::isfinite(y)) out.push_back({k.index, y, k.kinked});
    }
    return out;
  }

 private:
  static double logistic(double y) {
    if (y >= 0.0) return 1.0 / (1.0 + std::exp(-y));
    const double e = std::exp(y);
    return e / (1.0 + e);
  }
  static double derivative(const BoundTransform& t, double y) {
    if (const auto* l = std::get_if<LogitTransform>(&t)) {
      const double s = logistic(y);
      return (l->hi - l->lo) * s * (1.0 - s);
    }
    if (std::holds_alternative<LowerTransform>(t)) return std::exp(y);
    if (std::holds_alternative<UpperTransform>(t)) return -std::exp(y);
    return 1.0;
  }

  ObjectiveFunction& inner_;
  std::vector<BoundTransform> transforms_;
};

// Solver settings shared by both quasi-Newton paths; fails on a negative tol.
CoreResult<detail::LbfgsSettings> lbfgs_settings(const OptimizerConfig& config, std::size_t n) {
  detail::LbfgsSettings s;
  s.memory = config.m == 0 ? automatic_memory(n) : static_cast<std::size_t>(config.m);
  s.grad_tol = config.tol;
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

struct QuasiNewtonRun {
  detail::LbfgsOutcome outcome;
  std::uint64_t n_fev = 0;
  std::uint64_t n_gev = 0;
};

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

CoreResult<OptimizationResult> clamped_path(const OptimizerConfig& config, ObjectiveFunction& objective,
                                            const std::vector<double>& x0, std::span<const Bound> bounds) {
  auto settings = lbfgs_settings(config, x0.size());
  if (!settings) return core::fail(settings.error());
  settings->scale_from_start = badly_scaled(x0, bounds);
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

CoreResult<OptimizationResult> smooth_path(const OptimizerConfig& config, ObjectiveFunction& objective,
                                           const std::vector<double>& x0, std::span<const Bound> bounds) {
  std::vector<BoundTransform> transforms;
  transforms.reserve(bounds.size());
  for (const Bound& b : bounds) transforms.push_back(bound_transform_for(b));
  const std::vector<double> y0 = to_unbounded(transforms, x0);

  auto settings = lbfgs_settings(config, x0.size());
  if (!settings) return core::fail(settings.error());
  auto f0 = objective.value(x0);
  if (!f0) return core::fail(f0.error());

  SmoothBoundsObjective smooth(objective, transforms);
  const std::vector<Bound> open(bounds.size(), Bound{-kInf, kInf});
  auto run = run_quasi_newton(smooth, open, y0, *settings);
  if (!run) return core::fail(run.error());
  if (run->outcome.termination == detail::LbfgsTermination::Stalled) restart_scaled(smooth, open, *settings, *run);

  OptimizationResult r;
  r.parameters = from_unbounded(transforms, *run->outcome.best_param);
  auto fval = objective.value(r.parameters);
  if (!fval) return core::fail(fval.error());
  r.fval = *fval;
  if (auto g = objective.gradient(r.parameters)) {
    // Reported like the clamped path's: projected at the reported point.
    detail::project_gradient(r.parameters, bounds, *g);
    r.final_gradient = std::move(*g);
  }
  r.n_iter = run->outcome.iterations;
  r.n_fev = run->n_fev;
  r.n_gev = run->n_gev;
  r.message = "smooth-bounds: " + termination_text(run->outcome);
  r.converged = termination_converged(run->outcome.termination);
  r.initial_fval = *f0;
  r.edm = kNaN;
  return r;
}

CoreResult<OptimizationResult> golden_section(const OptimizerConfig& config, ObjectiveFunction& objective, double x0,
                                              double lo, double hi) {
  OptimizationResult r;
  r.edm = kNaN;
  r.n_gev = 0;
  auto eval = [&](double x) -> CoreResult<double> {
    const double p[1] = {x};
    return objective.value(std::span<const double>(p, 1));
  };

  if (lo == hi) {
    auto v = eval(lo);
    if (!v) return core::fail(v.error());
    r.parameters = {lo};
    r.fval = r.initial_fval = *v;
    r.converged = true;
    r.n_fev = 1;
    r.message = "1D bounds degenerate";
    return r;
  }

  constexpr double g = 0.6180339887498949;
  auto f0 = eval(x0);
  if (!f0) return core::fail(f0.error());
  double a = lo;
  double b = hi;
  if (lo < x0 && x0 < hi) {
    const double w = hi - lo;
    a = std::max(lo, x0 - w / 2.0);
    b = std::min(hi, x0 + w / 2.0);
  }
  double c = b - g * (b - a);
  double d = a + g * (b - a);
  auto fc = eval(c);
  if (!fc) return core::fail(fc.error());
  auto fd = eval(d);
  if (!fd) return core::fail(fd.error());
  double vc = *fc;
  double vd = *fd;
  const double t = config.tol > 0.0 ? config.tol : 1e-8;
  std::uint64_t passes = 0;
  std::uint64_t fev = 3;
  while (passes < config.max_iter) {
    ++passes;
    if (t * (1.0 + (std::fabs(a) + std::fabs(b)) / 2.0) >= std::fabs(b - a)) break;
    if (vd > vc) {
      b = d;
      d = c;
      vd = vc;
      c = b - g * (b - a);
      auto v = eval(c);
      ++fev;
      if (!v) return core::fail(v.error());
      vc = *v;
    } else {
      a = c;
      c = d;
      vc = vd;
      d = a + g * (b - a);
      auto v = eval(d);
      ++fev;
      if (!v) return core::fail(v.error());
      vd = *v;
    }
  }
  r.parameters = {vc < vd ? c : d};
  r.fval = std::min(vc, vd);
  r.n_iter = passes;
  r.n_fev = fev;
  r.converged = passes < config.max_iter;
  r.message = "1D golden-section search";
  r.initial_fval = *f0;
  return r;
}

// The one-parameter search of an objective that declares a joint inside the
// bounds: each piece beside it can hold a minimum of its own, and the
// golden-section bracket finds one of them. When the look beyond the joint
// (detail::look_beyond_joint) finds the objective falling there, that piece
// is searched too, over its whole width, and the lower result is kept. The
// evaluations and passes of both searches add up; the result converged when
// both did.
CoreResult<OptimizationResult> golden_section_across_kink(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                          double x0, double lo, double hi) {
  auto first = golden_section(config, objective, x0, lo, hi);
  if (!first || lo == hi) return first;
  const auto kinks = objective.kinks();
  if (!kinks) return first;
  const double x = first->parameters[0];
  const double cost_tol = std::max(0.1 * config.tol, 1e-12);
  for (const KinkSite& k : *kinks) {
    if (k.index != 0 || !(lo < k.at && k.at < hi) || x == k.at) continue;
    const auto beyond = detail::look_beyond_joint(objective, first->parameters, k, Bound{lo, hi}, cost_tol);
    if (!beyond) break;
    const double side = x > k.at ? 1.0 : -1.0;
    const double piece_lo = side > 0.0 ? lo : k.at;
    const double piece_hi = side > 0.0 ? k.at : hi;
    auto second = golden_section(config, objective, 0.5 * (piece_lo + piece_hi), piece_lo, piece_hi);
    if (!second) return second;
    second->n_fev += first->n_fev;
    second->n_iter += first->n_iter;
    second->converged = second->converged && first->converged;
    second->initial_fval = first->initial_fval;
    if (second->fval < first->fval) return second;
    first->n_fev = second->n_fev;
    first->n_iter = second->n_iter;
    first->converged = second->converged;
    break;
  }
  return first;
}

// Sweeps of the joints after a search: a quasi-Newton search that ends on
// one side of a joint has found a minimum of that side at best, and the
// other side can hold a lower one that no step of its own reaches (the
// parameters that go with the other side move too, so no single point
// beyond the joint need be lower). For each declared joint at which the
// objective falls beyond the joint along its parameter, the search runs
// again, whole, from the current best point with that parameter set to the
// lowest point of the look. A parameter that ends on its joint, where the
// look finds no fall, may still have a minimum on a side of a kink along
// which the objective changes at first order (where a gradient method stops;
// detail::first_order_sides_at_kink), close to the kink or reached only by a
// coupled move: the search runs again from kOffJointStart on each such side,
// once per sweep's start point, for a few iterations first. A smooth minimum
// on the joint (Asimov data at the nominal point) is not searched again. A
// lower minimum replaces the best, and the sweep is repeated from it until a
// sweep finds none (at most kMaxJointSweeps). An objective without joints costs nothing here; one
// whose joints all rise beyond them costs the looks (value_along), and a
// search per such side for each parameter left on its kink.
constexpr int kMaxJointSweeps = 8;
constexpr double kOffJointStart = 0.5;
constexpr std::uint64_t kTrialIterations = 10;

// The search from `start` confined to the side of `site` that start lies on,
// so that its first steps cannot take it back across the joint; a minimum on
// the joint itself is searched on from there without the confinement. The
// counts of both searches add up.
template <class Path>
CoreResult<OptimizationResult> search_one_side(const OptimizerConfig& config, ObjectiveFunction& objective,
                                               const std::vector<double>& start, std::span<const Bound> bounds,
                                               const KinkSite& site, Path&& path) {
  std::vector<Bound> side(bounds.begin(), bounds.end());
  Bound& piece = side[site.index];
  (start[site.index] < site.at ? piece.second : piece.first) = site.at;
  auto found = path(config, objective, start, std::span<const Bound>(side));
  if (!found || found->parameters[site.index] != site.at) return found;
  auto on = path(config, objective, found->parameters, bounds);
  if (!on) return on;
  on->n_iter += found->n_iter;
  on->n_fev += found->n_fev;
  on->n_gev += found->n_gev;
  return on;
}

template <class Path>
CoreResult<OptimizationResult> search_across_joints(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                    const std::vector<double>& x0, std::span<const Bound> bounds,
                                                    Path&& path) {
  auto first = path(config, objective, x0, bounds);
  if (!first) return first;
  const auto sites = objective.kinks();
  if (!sites || sites->empty()) return first;
  OptimizationResult best = std::move(*first);
  const double cost_tol = std::max(0.1 * config.tol, 1e-12);
  for (int sweep = 0; sweep < kMaxJointSweeps; ++sweep) {
    bool improved = false;
    for (const KinkSite& site : *sites) {
      const std::size_t i = site.index;
      if (i >= bounds.size() || !std::isfinite(best.fval)) continue;
      std::vector<double> starts;
      bool trial = false;
      if (const auto beyond = detail::look_beyond_joint(objective, best.parameters, site, bounds[i], cost_tol)) {
        starts.push_back(beyond->at);
      } else if (best.parameters[i] == site.at) {
        trial = true;
        const detail::KinkSides sides = detail::first_order_sides_at_kink(objective, best.parameters, site, bounds[i]);
        if (sides.below) starts.push_back(std::max(site.at - kOffJointStart, bounds[i].first));
        if (sides.above) starts.push_back(std::min(site.at + kOffJointStart, bounds[i].second));
      }
      const std::vector<double> from = best.parameters;
      for (const double at : starts) {
        std::vector<double> start = from;
        start[i] = at;
        // Without a fall seen, the side is first searched for kTrialIterations
        // only (before the run measures its curvature) and on to the end only
        // from a point below the best.
        OptimizerConfig first_config = config;
        if (trial) first_config.max_iter = std::min<std::uint64_t>(config.max_iter, kTrialIterations);
        auto again = search_one_side(first_config, objective, start, bounds, site, path);
        if (!again) continue;
        if (trial) {
          const double slack = std::max(cost_tol, 1e-12 * std::fabs(best.fval));
          if (!(again->fval < best.fval - slack)) {
            best.n_iter += again->n_iter;
            best.n_fev += again->n_fev;
            best.n_gev += again->n_gev;
            continue;
          }
          auto rest = path(config, objective, again->parameters, bounds);
          if (!rest) continue;
          rest->n_iter += again->n_iter;
          rest->n_fev += again->n_fev;
          rest->n_gev += again->n_gev;
          again = std::move(rest);
        }
        best.n_iter += again->n_iter;
        best.n_fev += again->n_fev;
        best.n_gev += again->n_gev;
        const double slack = std::max(cost_tol, 1e-12 * std::fabs(best.fval));
        if (!(again->fval < best.fval - slack && (again->converged || !best.converged))) continue;
        again->n_iter = best.n_iter;
        again->n_fev = best.n_fev;
        again->n_gev = best.n_gev;
        again->initial_fval = best.initial_fval;
        best = std::move(*again);
        improved = true;
      }
    }
    if (!improved) break;
  }
  return best;
}

}  // namespace

CoreResult<std::vector<double>> ObjectiveFunction::gradient(std::span<const double> x) {
  return central_difference_gradient(*this, x);
}

CoreResult<double> ObjectiveFunction::value_along(std::span<const double> x, std::size_t index, double to) {
  std::vector<double> moved(x.begin(), x.end());
  if (index < moved.size()) moved[index] = to;
  return value(moved);
}

std::size_t automatic_memory(std::size_t n) { return std::min<std::size_t>(std::max<std::size_t>(n / 5, 10), 50); }

std::vector<double> clamp_to_bounds(std::span<const double> values, std::span<const Bound> bounds) {
  const std::size_t n = std::min(values.size(), bounds.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = values[i];
    out[i] = std::isnan(x) ? x : std::min(std::max(x, bounds[i].first), bounds[i].second);
  }
  return out;
}

CoreResult<std::vector<double>> central_difference_gradient(ObjectiveFunction& objective, std::span<const double> x) {
  std::vector<double> g(x.size());
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double h = std::max(std::fabs(x[i]), 1.0) * 1e-8;
    xp[i] = x[i] + h;
    auto fp = objective.value(xp);
    if (!fp) return core::fail(fp.error());
    xp[i] = x[i] - h;
    auto fm = objective.value(xp);
    if (!fm) return core::fail(fm.error());
    xp[i] = x[i];
    g[i] = (*fp - *fm) / (2.0 * h);
  }
  return g;
}

BoundTransform bound_transform_for(const Bound& b) {
  const bool lo_finite = std::isfinite(b.first);
  const bool hi_finite = std::isfinite(b.second);
  if (lo_finite && hi_finite) {
    if (b.first == b.second) return IdentityTransform{};
    return LogitTransform{b.first, b.second};
  }
  if (lo_finite) return LowerTransform{b.first};
  if (hi_finite) return UpperTransform{b.second};
  return IdentityTransform{};
}

std::vector<double> to_unbounded(std::span<const BoundTransform> transforms, std::span<const double> x) {
  const std::size_t n = std::min(transforms.size(), x.size());
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BoundTransform& t = transforms[i];
    if (const auto* l = std::get_if<LogitTransform>(&t)) {
      double u = (x[i] - l->lo) / std::max(l->hi - l->lo, 1e-12);
      u = std::min(std::max(u, 1e-12), 0.999999999999);
      y[i] = std::log(u / (1.0 - u));
    } else if (const auto* lo = std::get_if<LowerTransform>(&t)) {
      y[i] = std::log(std::max(x[i] - lo->lo, 1e-12));
    } else if (const auto* hi = std::get_if<UpperTransform>(&t)) {
      y[i] = std::log(std::max(hi->hi - x[i], 1e-12));
    } else {
      y[i] = x[i];
    }
  }
  return y;
}

std::vector<double> from_unbounded(std::span<const BoundTransform> transforms, std::span<const double> y) {
  const std::size_t n = std::min(transforms.size(), y.size());
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BoundTransform& t = transforms[i];
    if (const auto* l = std::get_if<LogitTransform>(&t)) {
      double s;
      if (y[i] >= 0.0) {
        s = 1.0 / (1.0 + std::exp(-y[i]));
      } else {
        const double e = std::exp(y[i]);
        s = e / (1.0 + e);
      }
      x[i] = l->lo + (l->hi - l->lo) * s;
    } else if (const auto* lo = std::get_if<LowerTransform>(&t)) {
      x[i] = lo->lo + std::exp(y[i]);
    } else if (const auto* hi = std::get_if<UpperTransform>(&t)) {
      x[i] = hi->hi - std::exp(y[i]);
    } else {
      x[i] = y[i];
    }
  }
  return x;
}

FixedDimReduction::FixedDimReduction(ObjectiveFunction& inner, std::vector<std::size_t> free_indices,
                                     std::vector<std::pair<std::size_t, double>> fixed, std::size_t full_dim)
    : inner_(inner), free_(std::move(free_indices)), fixed_(std::move(fixed)), full_dim_(full_dim) {}

void FixedDimReduction::expand_into(std::span<const double> y, std::vector<double>& out) const {
  out.assign(full_dim_, 0.0);
  for (const auto& [idx, v] : fixed_) out[idx] = v;
  const std::size_t k = std::min(y.size(), free_.size());
  for (std::size_t j = 0; j < k; ++j) out[free_[j]] = y[j];
}

CoreResult<double> FixedDimReduction::value(std::span<const double> y) {
  expand_into(y, scratch_);
  return inner_.value(scratch_);
}

CoreResult<std::vector<double>> FixedDimReduction::gradient(std::span<const double> y) {
  expand_into(y, scratch_);
  auto g = inner_.gradient(scratch_);
  if (!g) return core::fail(g.error());
  std::vector<double> out(free_.size());
  for (std::size_t j = 0; j < free_.size(); ++j) out[j] = free_[j] < g->size() ? (*g)[free_[j]] : 0.0;
  return out;
}

CoreResult<double> FixedDimReduction::value_along(std::span<const double> y, std::size_t index, double to) {
  if (index >= free_.size()) return ObjectiveFunction::value_along(y, index, to);
  expand_into(y, scratch_);
  return inner_.value_along(scratch_, free_[index], to);
}

std::optional<std::vector<KinkSite>> FixedDimReduction::kinks() const {
  auto inner = inner_.kinks();
  if (!inner) return inner;
  std::vector<KinkSite> out;
  for (const KinkSite& k : *inner) {
    const auto at = std::lower_bound(free_.begin(), free_.end(), k.index);
    if (at != free_.end() && *at == k.index) {
      out.push_back({static_cast<std::size_t>(at - free_.begin()), k.at, k.kinked});
    }
  }
  return out;
}

std::vector<double> expand_reduced_params(const FixedDimReduction& reduction, std::span<const double> y) {
  std::vector<double> out;
  reduction.expand_into(y, out);
  return out;
}

namespace {

CoreResult<OptimizationResult> search_bounded(const OptimizerConfig& config, ObjectiveFunction& objective,
                                              std::span<const double> init, std::span<const Bound> bounds) {
  if (init.size() != bounds.size()) {
    return core::fail(CoreError::validation("Parameter and bounds length mismatch: " + std::to_string(init.size()) +
                                            " != " + std::to_string(bounds.size())));
  }
  // A reversed or NaN pair would make clamping meaningless; refuse it.
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!(bounds[i].first <= bounds[i].second)) {
      return core::fail(CoreError::validation("Invalid bounds for parameter " + std::to_string(i) +
                                              ": lo must not exceed hi and neither may be NaN"));
    }
  }
  const std::vector<double> x0 = clamp_to_bounds(init, bounds);
  const std::size_t n = x0.size();

  if (n >= 2) {
    std::vector<std::size_t> free;
    std::vector<std::pair<std::size_t, double>> fixed;
    for (std::size_t i = 0; i < n; ++i) {
      if (bounds[i].second - bounds[i].first == 0.0) {
        fixed.emplace_back(i, bounds[i].first);
      } else {
        free.push_back(i);
      }
    }
    if (!fixed.empty()) {
      if (free.empty()) {
        std::vector<double> full(n);
        for (const auto& [i, v] : fixed) full[i] = v;
        auto v = objective.value(full);
        if (!v) return core::fail(v.error());
        OptimizationResult r;
        r.parameters = std::move(full);
        r.fval = r.initial_fval = *v;
        r.converged = true;
        r.n_fev = 1;
        r.message = "all bounds degenerate";
        r.edm = kNaN;
        return r;
      }
      std::vector<double> y0;
      std::vector<Bound> free_bounds;
      for (std::size_t i : free) {
        y0.push_back(x0[i]);
        free_bounds.push_back(bounds[i]);
      }
      FixedDimReduction reduction(objective, free, fixed, n);
      auto inner = search_bounded(config, reduction, y0, free_bounds);
      if (!inner) return core::fail(inner.error());
      OptimizationResult r = std::move(*inner);
      r.parameters = expand_reduced_params(reduction, r.parameters);
      if (r.final_gradient) {
        std::vector<double> full(n, 0.0);
        for (std::size_t j = 0; j < free.size() && j < r.final_gradient->size(); ++j) {
          full[free[j]] = (*r.final_gradient)[j];
        }
        r.final_gradient = std::move(full);
      }
      r.message = "fixed-dim reduction: " + r.message;
      return r;
    }
  }

  if (n == 1 && std::isfinite(bounds[0].first) && std::isfinite(bounds[0].second) &&
      bounds[0].first <= bounds[0].second) {
    return golden_section_across_kink(config, objective, x0[0], bounds[0].first, bounds[0].second);
  }
  if (n >= 2 && config.smooth_bounds) return search_across_joints(config, objective, x0, bounds, smooth_path);
  return search_across_joints(config, objective, x0, bounds, clamped_path);
}

}  // namespace

CoreResult<OptimizationResult> minimize_bounded(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                std::span<const double> init, std::span<const Bound> bounds) {
  auto r = search_bounded(config, objective, init, bounds);
  // A best value that is not finite is no minimum: the objective overflows
  // or is undefined wherever the search went, whatever its stopping rule
  // says (a golden-section bracket shrinks just as well over infinities).
  if (r && r->converged && !std::isfinite(r->fval)) {
    r->converged = false;
    r->message += " (objective not finite at the best point)";
  }
  return r;
}

}  // namespace qx::inference
