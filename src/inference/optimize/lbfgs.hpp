// The quasi-Newton component under the bounded minimiser: a limited-memory
// BFGS method for a box (generalised Cauchy point, subspace minimisation and
// a More-Thuente line search along the segment that stays in the box; see
// inference/optimize/compact_lbfgs.hpp). Without bounds it is plain L-BFGS. It knows
// nothing about counters or the program's error type; the minimiser
// (inference/optimize/optimizer.hpp) wraps it with those.
//
// Iterates and every trial point of the line search lie inside the box, and
// the correction pairs come from those projected steps. Parameters on a
// bound whose gradient points out of the box are held there until the
// gradient turns inward. After its first iterations the method measures the
// curvature along each coordinate once and works in variables scaled by it
// (from the first iteration when the settings ask for it).
// The termination tests use the projected gradient: an entry is zero when
// its parameter lies within 1e-12 of a bound and the gradient points out of
// the box there, or when the parameter is held at a kink (a point where the
// cost is V-shaped along it) with zero between its one-sided derivatives
// (see lbfgs.cpp).
//
// Thread safety: a run is a plain function call on the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "inference/optimize/compact_lbfgs.hpp"
#include "inference/optimize/kink_site.hpp"

namespace qx::inference::detail {

// a . b, summed in index order: the L-BFGS step and the line search both
// rely on this order for reproducible iterates.
inline double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The problem a run minimises. Failures carry a text.
class LbfgsProblem {
 public:
  virtual ~LbfgsProblem() = default;
  virtual std::expected<double, std::string> cost(std::span<const double> x) = 0;
  // Writes the gradient at x into `out` (resized to x's length by the caller).
  virtual std::expected<void, std::string> gradient(std::span<const double> x, std::vector<double>& out) = 0;
  // cost() and gradient() at one point (out resized by the caller), with
  // their numbers and their failures in that order. Default: the two calls.
  virtual std::expected<double, std::string> cost_and_gradient(std::span<const double> x, std::vector<double>& out) {
    auto f = cost(x);
    if (!f) return f;
    if (auto g = gradient(x, out); !g) return std::unexpected(std::move(g.error()));
    return f;
  }
  // The problem's kinks when it knows them (see ObjectiveFunction::kinks):
  // nullopt makes the run probe every parameter when it is stuck.
  virtual std::optional<std::vector<KinkSite>> kinks() const { return std::nullopt; }
  // The costs at x with coordinate `index` set to each entry of `to` in
  // turn, into `out` (as long as `to`), for a run that looks along one
  // coordinate at a time from one point (see ObjectiveFunction::values_along):
  // equal to cost() there up to rounding, and not cost evaluations of the
  // run. Default: cost() at each point.
  virtual std::expected<void, std::string> costs_along(std::span<const double> x, std::size_t index,
                                                       std::span<const double> to, std::span<double> out) {
    std::vector<double> moved(x.begin(), x.end());
    for (std::size_t k = 0; k < to.size() && k < out.size(); ++k) {
      if (index < moved.size()) moved[index] = to[k];
      auto v = cost(moved);
      if (!v) return std::unexpected(std::move(v.error()));
      out[k] = *v;
    }
    return {};
  }
  // costs_along at one point.
  std::expected<double, std::string> cost_along(std::span<const double> x, std::size_t index, double to) {
    double v = 0.0;
    if (auto ok = costs_along(x, index, std::span<const double>(&to, 1), std::span<double>(&v, 1)); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return v;
  }
};

// The curvature along each coordinate measured at one point, kept for the
// runs of one minimum search that start near it (the searches again from
// beyond the joints): a run that measures at its start x measures again
// only the coordinates in which x differs from that point, or all of them
// when most do. The first measurement at a start fills it; the sweep
// empties it when its best point moves. Belongs to one search on one thread.
struct ScaleCache {
  std::vector<double> at;         // the point measured at; empty before the first measurement
  std::vector<double> curvature;  // |H_ii| there at the first step, 0 where it could not be measured
  std::vector<double> fine;       // |H_ii| there at a thousandth of the spread, 0 likewise
  std::vector<double> bend;       // the scale on which H_ii changes there, infinite where not measured
};

// The curvature along each coordinate at x (gradient g there) within
// `bounds`, as a run measures it for its scales, into `cache` at x: the runs
// given the cache that start near x measure only the coordinates they moved.
void measure_scale_cache(LbfgsProblem& problem, std::span<const double> x, std::span<const double> g,
                         std::span<const BoxBound> bounds, ScaleCache& cache);

// The cache over the coordinates `kept` (ascending) of `cache`, as a problem
// with the others held (left out of its variables) sees it; empty when
// `cache` is.
ScaleCache kept_scale_cache(const ScaleCache& cache, std::span<const std::size_t> kept);

// Settings of one run. The line-search constants are those the minimiser
// uses everywhere; they are fields so tests can reach the search alone.
struct LbfgsSettings {
  std::size_t memory = 10;  // correction pairs kept
  double grad_tol = 1e-6;   // Euclidean norm of the projected gradient
  // The gradient test in units of the spreads: the norm of
  // pg_i sigma_i max(1, sigma_i / w_i), sigma_i = 1 / sqrt(|H_ii|) from the
  // curvature the run measures for its scaled variables and w_i the scale on
  // which that curvature changes along the coordinate (the diagonal Newton
  // step in units of the shorter of the two, so that the curvature at the
  // point is that of the minimum). A run that has not measured the spreads
  // yet does so when the plain norm falls below the tolerance (a likelihood
  // of few events, whose gradient is small in its own units while its
  // parameters are far from the minimum in their spreads, is then not taken
  // for a minimum), and tests the plain norm where no curvature can be
  // measured. The acceptance of a small cost change and the tests of a
  // parameter held on its kink use the same measure.
  bool spread_gradient_test = false;
  double cost_tol = 1e-7;   // |f_k - f_{k-1}|
  std::uint64_t max_iter = 1000;
  double c1 = 1e-4;                         // sufficient decrease
  double c2 = 0.9;                          // curvature
  double step_min = 1.4901161193847656e-8;  // 2^-26
  double step_max = 1.0 / 0.0;              // further capped by the box on each search
  double extrapolation = 4.0;               // upper extrapolation factor of the bracket
  double width_tol = 1e-10;                 // relative interval width that ends a search
  std::uint32_t max_line_evals = 50;
  // Scale the variables by their curvature from the first iteration on
  // instead of after a few plain ones (see lbfgs.cpp): for parameters whose
  // magnitudes differ by orders (a yield beside a width), and for the
  // restart of a run that stalled.
  bool scale_from_start = false;
  // The start is a minimum found before with a parameter or two moved (a
  // search again from beyond a joint): the declared kinks that parameters
  // sit on there are held from the first iteration, as the run would hold
  // them once stuck; they are checked before a minimum is reported, as
  // every hold is.
  bool hold_kinks_at_start = false;
  // When given, the curvature of the variables' scales is taken from it
  // where it was measured at the same coordinates (see ScaleCache).
  ScaleCache* scale_cache = nullptr;
};

enum class LbfgsTermination : std::uint8_t {
  NotTerminated,
  SolverConverged,
  TargetCostReached,
  MaxItersReached,
  // The cost stopped decreasing while the projected gradient was still large
  // (the quasi-Newton model or a diagonal Newton step promised more than the
  // cost tolerance), and a restart from the projected steepest-descent
  // direction made no progress either. The outcome's `reason` says so; it is
  // not a convergence.
  Stalled,
};

struct LbfgsOutcome {
  std::optional<std::vector<double>> best_param;
  double best_cost = 0.0;
  std::optional<std::vector<double>> gradient;  // projected, at the best point (the last iterate)
  std::uint64_t iterations = 0;
  LbfgsTermination termination = LbfgsTermination::NotTerminated;
  std::string reason;  // text of a Stalled termination
};

// Checks the settings: a negative or NaN gradient tolerance is refused with
// the component's text.
std::expected<void, std::string> check_lbfgs_settings(const LbfgsSettings& settings);

// Zeroes the entries of g whose parameter lies on a bound (within 1e-12, or
// 1e-12 |bound| for a bound beyond 1 in magnitude) with the gradient pointing
// out of the box there, at the lower and the upper bound alike (no bounds: g
// unchanged).
void project_gradient(std::span<const double> x, std::span<const BoxBound> bounds, std::span<double> g);

// Runs the method from x0 (which must lie inside `bounds`; empty bounds mean
// none). Fails with a text when the problem fails or when the line search
// cannot continue (no descent direction, non-finite values).
std::expected<LbfgsOutcome, std::string> run_lbfgs(LbfgsProblem& problem, std::span<const double> x0,
                                                   std::span<const BoxBound> bounds, const LbfgsSettings& settings);

// ---- The line search, exposed for tests ----

// The segment searched: trial points x + t d, projected into `bounds` when
// given, and exactly `endpoint` at t = 1 when given (so a step that reaches
// a bound lands on it without rounding). Steps never exceed `step_max`.
struct SearchLine {
  std::span<const double> x;
  std::span<const double> direction;
  std::span<const BoxBound> bounds;
  std::span<const double> endpoint;
  double step_max = 1.0 / 0.0;
};

enum class LineSearchStatus : std::uint8_t {
  StrongWolfe,         // both conditions hold at the returned point
  SufficientDecrease,  // only the decrease condition holds
  Decrease,            // the cost is lower than at the start, nothing more
  NoDecrease,          // no trial lowered the cost; the start point is returned
};

struct LineSearchPoint {
  std::vector<double> x;
  double f = 0.0;
  std::vector<double> g;
  double step = 0.0;
  LineSearchStatus status = LineSearchStatus::NoDecrease;
};

// One More-Thuente search from the start of `line` (value f0, gradient g0)
// with the initial trial step `initial_step`.
std::expected<LineSearchPoint, std::string> more_thuente_search(LbfgsProblem& problem, const SearchLine& line,
                                                                double f0, std::span<const double> g0,
                                                                double initial_step, const LbfgsSettings& settings);

// The points of a search (the lowest so far and the trial), kept by a
// caller that searches again and again so that their vectors are made once.
struct LineSearchBuffers {
  LineSearchPoint best;
  LineSearchPoint trial;
};

// The same search in `buffers`: the point it returns is one of the two.
std::expected<LineSearchPoint*, std::string> more_thuente_search(LbfgsProblem& problem, const SearchLine& line,
                                                                 double f0, std::span<const double> g0,
                                                                 double initial_step, const LbfgsSettings& settings,
                                                                 LineSearchBuffers& buffers);

}  // namespace qx::inference::detail
