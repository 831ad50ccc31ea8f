// The analytic perturbative solver; see analytic.hpp.
#include "combination/analytic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "combination/profile_result.hpp"
#include "combination/profile_search.hpp"
#include "combination/statistics.hpp"
#include "core/parallel_join.hpp"

namespace qx::combination {

namespace {

// Passed to each profile evaluation of the solve below. The scan, the interval ends and the radius
// check must share one count, since the interval's target is built from the scan's minimum value.
constexpr unsigned kReweightingSteps = 1;
// This ratio r satisfies r * r = 1 - r, which is what lets the search keep one inner point each
// time the bracket shrinks.
constexpr double kGoldenRatio = 0.6180339887498948;

// The IEEE 754 total order as a signed key (-NaN < -inf < ... < inf < NaN).
std::int64_t total_order_key(double x) {
  // For a negative number the shift gives all ones, and the mask flips every bit but the sign, so
  // larger magnitudes get smaller keys. A positive number is left as it is. Thus -0.0 has the key
  // -1, just below the key 0 of +0.0.
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

// The mark is the error's kind together with its exact text, so whoever raises this error must use
// kOutsideRadiusMessage unchanged.
bool is_outside_radius(const CoreError& error) {
  return error.kind() == CoreError::Kind::Computation && error.payload_text() == kOutsideRadiusMessage;
}

PerturbativeValidityDiagnostics perturbative_validity_diagnostics(const CombinationProblem& problem,
                                                                  const std::vector<std::vector<double>>& thetas) {
  PerturbativeValidityDiagnostics d;
  d.threshold = 1.0;
  // Stops at the shorter of the two lists; thetas[s] belongs to gvm_systematics[s], so both must
  // be in the same order.
  for (std::size_t s = 0; s < problem.gvm_systematics.size() && s < thetas.size(); ++s) {
    const GvmSystematic& g = problem.gvm_systematics[s];
    // The expansion is in 2 eps^2 u' C^-1 u, u the nuisance parameters'
    // distance from their centre aux_mean.
    const Vector u =
        Eigen::Map<const Vector>(thetas[s].data(), static_cast<Eigen::Index>(thetas[s].size())).array() - g.aux_mean;
    // With an error_on_error of 0.3 and a quadratic form of 4, the condition is 2 * 0.09 * 4 =
    // 0.72 and lies within; a form of 6 gives 1.08 and does not.
    const double condition = 2.0 * g.error_on_error * g.error_on_error * u.dot(g.corr_regularized_inverse * u);
    d.systematic_names.push_back(g.name);
    d.condition_values.push_back(condition);
    // The strict comparison is false for NaN, so a condition that could not be computed counts as
    // outside.
    d.within_threshold.push_back(condition < d.threshold);
  }
  return d;
}

CoreResult<void> check_perturbative_validity(const CombinationProblem& problem,
                                             const std::vector<std::vector<double>>& thetas) {
  const PerturbativeValidityDiagnostics d = perturbative_validity_diagnostics(problem, thetas);
  for (bool within : d.within_threshold) {
    if (!within) return core::fail(CoreError::computation(std::string(kOutsideRadiusMessage)));
  }
  return {};
}

CoreResult<PerturbativeProfilePoint> evaluate_profile_within_radius(const CombinationHandle& handle, unsigned steps,
                                                                    double mu) {
  // A failed evaluation keeps its own error, so a caller can tell it from a point outside the
  // radius with is_outside_radius.
  auto point = evaluate_perturbative_profile(handle, steps, mu);
  if (!point) return point;
  if (auto ok = check_perturbative_validity(*handle.problem, point->thetas); !ok) return core::fail(ok.error());
  return point;
}

CoreResult<PerturbativeProfilePoint> perturbative_mu_scan(const CombinationHandle& handle, double mu_lo, double mu_hi) {
  auto e = blue_estimate(handle);
  // The larger of the two standard errors sets the scale, so that the window is not too narrow for
  // either; a NaN estimate falls back to the problem's own.
  if (!e) return core::fail(e.error());
  const double s =
      std::isnan(e->sigma) ? handle.problem->sigma_total : std::fmax(handle.problem->sigma_total, e->sigma);
  // The window and the final bracket are measured in standard errors, so
  // that the scan is the same in every unit of the measurements.
  const double w = 6.0 * s;
  // The window is six standard errors to each side, clamped to the bounds: an estimate of 10 with
  // s = 1 and bounds [0, 12] gives [4, 12]. A window wholly beyond one bound collapses to a single
  // point and is refused below.
  const double a = std::fmin(mu_hi, std::fmax(mu_lo, e->mu_hat - w));
  const double b = std::fmin(mu_hi, std::fmax(mu_lo, e->mu_hat + w));
  if (!std::isfinite(a) || !std::isfinite(b) || !(a < b)) {
    return core::fail(CoreError::validation("invalid mu bounds for analytic perturbative solve"));
  }
  const auto value_at = [&](double mu) { return evaluate_perturbative_profile(handle, kReweightingSteps, mu); };

  constexpr int kGridLast = 24;
  std::vector<double> grid(kGridLast + 1);
  std::size_t best = 0;
  double best_value = 0.0;
  for (int i = 0; i <= kGridLast; ++i) {
    grid[i] = a + (static_cast<double>(i) / kGridLast) * (b - a);
    auto point = value_at(grid[i]);
    if (!point) return core::fail(point.error());
    // With a plain comparison, a NaN at the first grid point would never be replaced. The key puts
    // a positive NaN above infinity, so any number beats it. Equal values keep the lower mu.
    if (i == 0 || total_order_key(point->value) < total_order_key(best_value)) {
      best = static_cast<std::size_t>(i);
      best_value = point->value;
    }
  }
  // The neighbours of the best grid point enclose the minimum if the profile has a single dip
  // there. At either edge of the grid, the best point is itself one end of the bracket.
  double left = best == 0 ? a : grid[best - 1];
  double right = best == static_cast<std::size_t>(kGridLast) ? b : grid[best + 1];

  double x1 = right - kGoldenRatio * (right - left);
  double x2 = left + kGoldenRatio * (right - left);
  auto p1 = value_at(x1);
  if (!p1) return core::fail(p1.error());
  auto p2 = value_at(x2);
  if (!p2) return core::fail(p2.error());
  // Keeps left < x1 < x2 < right with p1 and p2 evaluated at x1 and x2. On [0, 1] the points are
  // 0.382 and 0.618; if the first is no higher, the bracket becomes [0, 0.618], 0.382 serves as
  // the new x2, and only 0.236 is evaluated.
  for (int iter = 0; iter < 96; ++iter) {
    if (std::fabs(right - left) < kSettledWidth * s) break;
    if (p1->value <= p2->value) {
      right = x2;
      x2 = x1;
      p2 = std::move(p1);
      x1 = right - kGoldenRatio * (right - left);
      p1 = value_at(x1);
      if (!p1) return core::fail(p1.error());
    } else {
      left = x1;
      x1 = x2;
      p1 = std::move(p2);
      x2 = left + kGoldenRatio * (right - left);
      p2 = value_at(x2);
      if (!p2) return core::fail(p2.error());
    }
  }
  // Returns a point that was really evaluated, not the middle of the bracket, so its mu, value and
  // thetas belong together.
  return p1->value <= p2->value ? std::move(*p1) : std::move(*p2);
}

CoreResult<double> perturbative_interval_end(const CombinationHandle& handle, unsigned steps, double mu_hat,
                                             double direction, double step, double target) {
  const auto [lo, hi] = handle.problem->mu_bounds;
  const auto value_at = [&](double mu) -> CoreResult<double> {
    auto point = evaluate_perturbative_profile(handle, steps, mu);
    if (!point) return core::fail(point.error());
    return point->value;
  };
  auto f_hat = value_at(mu_hat);
  if (!f_hat) return core::fail(f_hat.error());
  // A target below the profile at mu_hat counts as no rise, which keeps the square roots below
  // real.
  const double rise = std::fmax(target - *f_hat, 0.0);
  const double h = step;
  // A parabola of width h rises by `rise` at a distance h * sqrt(2 * rise), so half as much again
  // should already pass the target. A rise of 0.5 gives a stride of 1.5 h; the floor of h keeps
  // the search moving when the rise is zero.
  double stride = std::fmax(1.5 * h * std::sqrt(2.0 * rise), h);

  double t = mu_hat;
  double f_t = *f_hat;
  double v = mu_hat;
  double f_v = *f_hat;
  bool crossed = false;
  for (int round = 0; round < 40; ++round) {
    // Strides are measured from mu_hat, not from the last point, so the probes lie at 1.5 h, 3 h,
    // 6 h and so on until a mu bound stops them.
    v = std::fmin(hi, std::fmax(lo, mu_hat + direction * stride));
    auto f = value_at(v);
    if (!f) return core::fail(f.error());
    f_v = *f;
    // Once a bound holds v in place, the next probe lands on t again and the gap ends the loop.
    // The test v == t after the loop then returns the bound as the interval's end.
    if (f_v >= target || std::fabs(v - t) < kNoWidth * h) {
      crossed = true;
      break;
    }
    t = v;
    f_t = f_v;
    stride *= 2.0;
  }
  if (!crossed) return v;
  if (v == t) return v;

  // From here t is the side below the target and v the side that reached it. The secant works on
  // the square root of the rise, which is linear in mu for a parabola.
  const double root_rise = std::sqrt(rise);
  for (int iter = 0; iter < 80; ++iter) {
    const double gap = std::fabs(v - t);
    double trial = t;
    if (std::isfinite(gap) && gap >= kNoWidth * h) {
      const double a = std::sqrt(std::fmax(f_t - *f_hat, 0.0));
      const double b = std::sqrt(std::fmax(f_v - *f_hat, 0.0));
      const double j = b - a;
      // A flat or infinite difference gives no usable slope, so the bracket is halved instead.
      if (!std::isfinite(j) || std::fabs(j) < 1e-12) {
        trial = (t + v) / 2.0;
      } else {
        // For a parabola of width h and a rise of 0.5, t = mu_hat has a = 0 and v at 1.5 h has b =
        // 1.061; the fraction 0.707 / 1.061 = 2/3 puts the trial exactly h away. The limits 0.05
        // and 0.95 keep the trial off both ends, so each step shrinks the bracket.
        trial = t + (v - t) * std::fmin(0.95, std::fmax(0.05, (root_rise - a) / j));
        if (!std::isfinite(trial)) trial = (t + v) / 2.0;
      }
    }
    auto f = value_at(trial);
    if (!f) return core::fail(f.error());
    // Either a narrow enough bracket or a value close enough to the target ends the search; the
    // first matters where the profile is steep, the second where it is flat.
    if (gap < kSettledWidth * h || std::fabs(*f - target) < 1e-7) return trial;
    if (*f < target) {
      t = trial;
      f_t = *f;
    } else {
      v = trial;
      f_v = *f;
    }
  }
  return (t + v) / 2.0;
}

CoreResult<AnalyticPerturbativeOutcome> combine_analytic_perturbative_profile(const CombinationHandle& handle,
                                                                              double ci_level) {
  const CombinationProblem& p = *handle.problem;
  auto point = perturbative_mu_scan(handle, p.mu_bounds.first, p.mu_bounds.second);
  if (!point) return core::fail(point.error());
  // Built before the radius check because an outcome outside the radius hands it on. `outside`
  // moves it out, so it may be called only once, and each use returns at once.
  std::optional<PaperWarmStart> warm = paper_warm_start_from_fit(handle, point->mu, point->profile());
  const auto outside = [&] { return AnalyticPerturbativeOutcome{false, std::nullopt, std::move(warm)}; };
  if (!check_perturbative_validity(p, point->thetas)) return outside();

  // The interval where the profile rises by `rise`, both ends within the
  // validity radius; none when an end lies outside it.
  const double step = interval_step(p);
  const auto interval_at = [&](double rise) -> CoreResult<std::optional<std::pair<double, double>>> {
    const double target = point->value + rise;
    std::optional<CoreResult<double>> lower;
    std::optional<CoreResult<double>> upper;
    // Each closure writes only its own optional, so the two searches can run at the same time. The
    // errors are read after both have finished, the lower end's first, so the reported error does
    // not depend on timing.
    core::join_two(
        [&] { lower.emplace(perturbative_interval_end(handle, kReweightingSteps, point->mu, -1.0, step, target)); },
        [&] { upper.emplace(perturbative_interval_end(handle, kReweightingSteps, point->mu, 1.0, step, target)); });
    if (!*lower) return core::fail(lower->error());
    if (!*upper) return core::fail(upper->error());
    for (double end : {**lower, **upper}) {
      // The search returns only mu, so the profile is evaluated again at each end to get the
      // thetas the radius check needs. Leaving the radius becomes an empty interval, while other
      // errors are passed on.
      auto at_end = evaluate_profile_within_radius(handle, kReweightingSteps, end);
      if (!at_end) {
        if (is_outside_radius(at_end.error())) return std::nullopt;
        return core::fail(at_end.error());
      }
    }
    return std::pair{**lower, **upper};
  };
  // The profile is an NLL, so the quantile of 2 NLL is halved: a 95 % level has the quantile 3.84
  // and a rise of 1.92.
  auto interval = interval_at(chi2_quantile_one_dof(ci_level) / 2.0);
  if (!interval) return core::fail(interval.error());
  if (!*interval) return outside();
  const auto [lower, upper] = **interval;
  // The standard error: half the interval where 2 NLL rises by 1.
  double sigma = std::fabs(upper - lower) / 2.0;
  // At the one-sigma level the quantile is 1 and the interval above already has the rise 0.5.
  // Other levels need a second search, which can leave the radius even when the first did not,
  // since below one sigma its interval is the wider one.
  if (!is_one_sigma_level(ci_level)) {
    auto one_sigma = interval_at(0.5);
    if (!one_sigma) return core::fail(one_sigma.error());
    if (!*one_sigma) return outside();
    sigma = std::fabs((*one_sigma)->second - (*one_sigma)->first) / 2.0;
  }

  MeasurementCombinationResult r = profile_solver_result(
      p, ci_level, kGofAnalytic,
      ProfileOutcome{
          point->mu, lower, upper, sigma, point->value, true,
          OptimizerDiagnostics{std::string(kOptAnalytic), 1, 0, 0, "perturbative profile in original theta basis"},
          point->profile(), point->theta_norms});
  return AnalyticPerturbativeOutcome{true, std::move(r), std::nullopt};
}

CoreResult<MeasurementCombinationResult> combine_analytic_perturbative(const CombinationHandle& handle,
                                                                       double ci_level) {
  auto outcome = combine_analytic_perturbative_profile(handle, ci_level);
  if (!outcome) return core::fail(outcome.error());
  // The warm start is dropped here, as this solver has no fallback to give it to. `result` is
  // filled whenever `within` is true, which the dereference below relies on.
  if (!outcome->within) return core::fail(CoreError::computation(std::string(kOutsideRadiusMessage)));
  return std::move(*outcome->result);
}

}  // namespace qx::combination
