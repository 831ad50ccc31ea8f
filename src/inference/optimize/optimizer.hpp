// The bounded minimiser: the one minimum search of the program. It wraps the
// L-BFGS component (inference/optimize/lbfgs.hpp) with bound handling (clamping with a
// projected gradient, or a smooth change of variables), removal of fixed
// parameters, a golden-section search for one-parameter problems, searches
// again from the far side of the objective's joints where it falls beyond
// them (the lowest minimum kept), evaluation counters, and the translation
// of outcomes into OptimizationResult and CoreError.
//
// Thread safety: a call runs on the calling thread and calls the objective
// sequentially; parallel callers give every worker its own objective.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "inference/optimize/kink_site.hpp"

namespace qx::inference {

namespace detail {
struct ScaleCache;
struct SweepRecord;
}  // namespace detail

using core::CoreError;
using core::CoreResult;

// A (lo, hi) pair; -inf/+inf mark an open side, lo == hi fixes the parameter.
using Bound = std::pair<double, double>;

struct OptimizerConfig {
  std::uint64_t max_iter = 1000;  // iteration limit; pass limit of the golden-section search
  double tol = 1e-6;              // gradient-norm tolerance; relative interval tolerance in 1-D
  std::uint64_t m = 0;            // L-BFGS memory; 0 = min(max(n / 5, 10), 50)
  bool smooth_bounds = false;     // bounds by a change of variables instead of clamping
  // Line-search constants (sufficient decrease 1e-4 in all): 0 = curvature
  // 0.9 and no cap on the step length; 1 = curvature 0.8; 2 = curvature 0.9
  // and step length at most 0.5. Other values act as 0.
  std::uint8_t line_search_profile = 0;
  // After the search, search again from beyond the objective's joints (see
  // joint_sweep.cpp). Off for a search that only judges whether a region
  // holds a lower minimum than one already found, which a full search from
  // its point then settles.
  bool sweep_joints = true;
  // The start is the end of a search of the same objective from which the
  // sweep of the joints was left out (sweep_joints false), and that search
  // converged: only the sweep runs, from the start, as it would have run
  // after that search.
  bool sweep_only = false;
  // Whether that search converged (the sweep's rule for replacing its
  // minimum depends on it).
  bool start_converged = true;
  // The points the sweeps of earlier searches of the same objective passed
  // through, each with the minimum its sweep ended at: a sweep that reaches
  // one of them (the same side of every joint, the same value to rounding)
  // would go on as that one did, and ends with its minimum; each sweep adds
  // its own. The caller's; used by one search at a time.
  detail::SweepRecord* sweep_record = nullptr;
  // The start is a minimum found before with a parameter or two moved (a
  // held fit's far side of a kink): the declared kinks that parameters sit
  // on there are held from the first step, as a search of the sweep of the
  // joints holds them (checked before a minimum is reported, as every hold
  // is).
  bool start_near_minimum = false;
  // The curvature of the variables, shared by searches that start near one
  // point (several far sides of one held minimum): each measures only the
  // coordinates it moved (see detail::ScaleCache). The caller's; used on one
  // thread at a time.
  detail::ScaleCache* scale_cache = nullptr;
  // The variables are scaled by their curvature from the first step instead
  // of after a few plain ones: for a search that starts beside a minimum
  // whose curvature scale_cache holds (a ranking's refit), where the plain
  // steps only find again the scales it already knows.
  bool scale_from_start = false;
  // The gradient test measures each entry in units of its parameter's
  // spread, 1 / sqrt(|H_ii|): ||g_i / sqrt(|H_ii|)|| < tol, the distance to
  // the minimum in standard deviations (or in the scale on which the
  // curvature bends, where that is shorter), whatever the parameters' units
  // and the size of the likelihood (see LbfgsSettings::spread_gradient_test).
  // Off: the gradient's own Euclidean norm.
  bool spread_gradient_test = false;
};

// The objective of a minimum search. Both operations may change interior
// state (caches, scratch buffers), so they are not const and are called from
// one thread at a time.
class ObjectiveFunction {
 public:
  virtual ~ObjectiveFunction() = default;
  virtual CoreResult<double> value(std::span<const double> x) = 0;
  // Default: central differences of `value` (central_difference_gradient).
  virtual CoreResult<std::vector<double>> gradient(std::span<const double> x);
  // The gradient at x into `out` (resized to it), for a minimiser that
  // keeps one buffer from call to call: the same numbers as gradient().
  // Default: gradient(), moved into `out`. An objective that can write into
  // the caller's buffer overrides it and spares an allocation per call.
  virtual CoreResult<void> gradient_into(std::span<const double> x, std::vector<double>& out);
  // The value at x and the gradient there into `out`, for a minimiser that
  // wants both at one point (every trial point of a line search): the
  // numbers of value() and gradient_into(), and their errors in that order.
  // Default: the two calls. An objective that forms both in one pass for
  // less than the two cost overrides it.
  virtual CoreResult<double> value_and_gradient(std::span<const double> x, std::vector<double>& out);
  // The objective's kinks, in ascending parameter order, when it knows them:
  // nullopt (the default) when it does not, so that the minimiser probes
  // every parameter for one when it gets stuck; an empty list for an
  // objective that is smooth everywhere. The list may also hold smooth
  // joints (KinkSite::kinked false) that the minimiser looks across.
  virtual std::optional<std::vector<KinkSite>> kinks() const { return std::nullopt; }
  // The values at x with coordinate `index` set to each entry of `to` in
  // turn, into `out` (as long as `to`; x itself is not changed), for a
  // minimiser that looks along one coordinate at a time from one point. They
  // may differ from `value` at those points by rounding, so a minimiser
  // takes a point it found this way only after `value` confirms it.
  // Default: `value` at each point. An objective that can price a move of
  // one coordinate for less than a whole evaluation overrides it; a call
  // for several points lets it take x apart once for all of them.
  virtual CoreResult<void> values_along(std::span<const double> x, std::size_t index, std::span<const double> to,
                                        std::span<double> out);
  // values_along at one point.
  CoreResult<double> value_along(std::span<const double> x, std::size_t index, double to);
};

struct OptimizationResult {
  std::vector<double> parameters;  // best point, within the bounds
  double fval = 0.0;
  bool converged = false;
  std::uint64_t n_iter = 0;
  std::uint64_t n_fev = 0;
  std::uint64_t n_gev = 0;
  std::string message;
  std::optional<std::vector<double>> final_gradient;
  double initial_fval = 0.0;
  double edm = 0.0;  // never computed: always NaN
};

namespace detail {
// See OptimizerConfig::sweep_record. Points are those of the objective the
// sweep runs on (the free parameters, once fixed ones are taken out).
struct SweepRecord {
  struct Passed {
    std::vector<double> x;
    double f = 0.0;
    std::size_t outcome = 0;  // index into `outcomes`
  };
  std::vector<Passed> passed;
  std::vector<OptimizationResult> outcomes;
  // Per outcome: the joints (parameter indices, ascending) whose far side
  // the sweep that ended there searched from that outcome's own point, after
  // its last move, and found no lower there.
  std::vector<std::vector<std::size_t>> searched_beyond;
};
}  // namespace detail

// Minimises `objective` from `init` (clamped first) within `bounds`. A
// search whose best value is not finite never reports `converged`.
CoreResult<OptimizationResult> minimize_bounded(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                std::span<const double> init, std::span<const Bound> bounds);

// The curvature of `objective` along each coordinate at x (inside
// `bounds`), measured as a search measures it for its scales, into `cache`:
// searches given the cache (OptimizerConfig::scale_cache) that start near x
// measure only the coordinates they moved. Fails when the gradient at x
// fails; a coordinate whose curvature cannot be measured is left to the
// searches.
CoreResult<void> measure_curvature_cache(ObjectiveFunction& objective, std::span<const double> x,
                                         std::span<const Bound> bounds, detail::ScaleCache& cache);

// Element-wise min(max(x, lo), hi) over the shorter list; NaN stays NaN.
std::vector<double> clamp_to_bounds(std::span<const double> values, std::span<const Bound> bounds);

// g_i = (f(x + h e_i) - f(x - h e_i)) / 2h with h = max(|x_i|, 1) * 1e-8.
CoreResult<std::vector<double>> central_difference_gradient(ObjectiveFunction& objective, std::span<const double> x);

// The L-BFGS memory for n parameters when the configured m is 0.
std::size_t automatic_memory(std::size_t n);

// ---- Smooth-bounds change of variables ----
struct IdentityTransform {};
struct LogitTransform {
  double lo, hi;
};
struct LowerTransform {
  double lo;
};
struct UpperTransform {
  double hi;
};
using BoundTransform = std::variant<IdentityTransform, LogitTransform, LowerTransform, UpperTransform>;

BoundTransform bound_transform_for(const Bound& bound);
std::vector<double> to_unbounded(std::span<const BoundTransform> transforms, std::span<const double> x);
std::vector<double> from_unbounded(std::span<const BoundTransform> transforms, std::span<const double> y);

// ---- Fixed-parameter reduction ----
// An objective over the free parameters only; the fixed ones are held at
// their values. Holds a reference to the caller's objective.
class FixedDimReduction final : public ObjectiveFunction {
 public:
  FixedDimReduction(ObjectiveFunction& inner, std::vector<std::size_t> free_indices,
                    std::vector<std::pair<std::size_t, double>> fixed, std::size_t full_dim);
  CoreResult<double> value(std::span<const double> y) override;
  CoreResult<std::vector<double>> gradient(std::span<const double> y) override;
  CoreResult<void> gradient_into(std::span<const double> y, std::vector<double>& out) override;
  CoreResult<double> value_and_gradient(std::span<const double> y, std::vector<double>& out) override;
  // The inner objective's kinks on free parameters, at their reduced indices.
  std::optional<std::vector<KinkSite>> kinks() const override;
  CoreResult<void> values_along(std::span<const double> y, std::size_t index, std::span<const double> to,
                                std::span<double> out) override;

  const std::vector<std::size_t>& free_indices() const { return free_; }
  std::size_t full_dim() const { return full_dim_; }
  void expand_into(std::span<const double> y, std::vector<double>& out) const;

 private:
  void fill_scratch(std::span<const double> y);

  ObjectiveFunction& inner_;
  std::vector<std::size_t> free_;                      // ascending
  std::vector<std::pair<std::size_t, double>> fixed_;  // ascending by index
  std::size_t full_dim_;
  std::vector<double> scratch_;
  std::vector<double> inner_gradient_;
};

// The full parameter vector of a reduced point.
std::vector<double> expand_reduced_params(const FixedDimReduction& reduction, std::span<const double> y);

}  // namespace qx::inference
