// The search for the ends of a profile-likelihood interval shared by the
// numerical solvers: bracket points, the warm start of a refinement fit, and
// the refinement of a bracket by interpolation in the signed root of the
// likelihood rise. Internal.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "combination/problem.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::combination {

// A profiled point: mu, the profiled value there and the fitted parameters.
struct BracketPoint {
  double mu = 0.0;
  double value = 0.0;
  std::vector<double> params;
  bool converged = true;  // the profiled fit reached its minimum
};

// One end of an interval, and whether the fits it was read from converged.
struct ProfileEnd {
  double mu = 0.0;
  bool converged = true;
};

// Both ends; converged when both are.
struct ProfileInterval {
  double lower = 0.0;
  double upper = 0.0;
  bool converged = true;
};

// The interval of two ends.
inline ProfileInterval profile_interval_of(const ProfileEnd& lower, const ProfileEnd& upper) {
  return ProfileInterval{lower.mu, upper.mu, lower.converged && upper.converged};
}

// The mu widths of the searches, as fractions of their step (one standard
// error of the covariance-weighted estimate): below kNoWidth a bracket, a
// move or a gap counts as none, and a refinement ends once its bracket is
// narrower than kSettledWidth. mu carries the unit of the measurements, so a
// width in that unit would end a search early in small units and never in
// large ones; in steps the search is the same in every unit.
inline constexpr double kNoWidth = 1e-12;
inline constexpr double kSettledWidth = 1e-6;

// The step of the interval searches of a problem: its sigma_total.
double interval_step(const CombinationProblem& problem);

// The largest error_on_error of the uncertain systematics (0 when none).
double max_error_on_error(const CombinationProblem& problem);

// The start of the profiled fit at trial mu g inside a bracket: the inner or
// outer parameters, or their linear interpolation when the bracket is narrow
// (narrower than step * max(3 - min(max(max_eoe, 0), 1), 1.5)).
std::vector<double> interpolated_warm_start(double g, const BracketPoint& inner, const BracketPoint& outer, double step,
                                            double max_eoe);

// Refines the bracket (inner below target, outer at or above) with at most 80
// profiled fits; returns the end of the interval (the midpoint when the
// rounds run out), not converged when the fit it was read from (both
// bracket fits for the midpoint) did not. A failing fit is returned.
CoreResult<ProfileEnd> refine_profile_endpoint(inference::ObjectiveFunction& objective,
                                               std::span<const inference::Bound> bounds,
                                               const inference::OptimizerConfig& config, BracketPoint inner,
                                               BracketPoint outer, double fval, double target, double step,
                                               double max_eoe);

// max(a, b) and min(a, b) that pass over a NaN argument.
inline double max_of(double a, double b) { return std::fmax(a, b); }
inline double clamp_to(double x, double lo, double hi) { return std::fmin(std::fmax(x, lo), hi); }

// Expands away from `inner` on side `direction` until the profiled value
// reaches `target` or a trial stops moving (by less than kNoWidth steps; at
// most 40 trials, the stride doubling after each); each trial lies `stride`
// from `origin` when given, else from the current inner point, clamped to
// the mu bounds, and starts from the inner parameters. Returns the outer
// point, or none when the trials run out (inner then holds the last point
// below target).
CoreResult<std::optional<BracketPoint>> expand_bracket(inference::ObjectiveFunction& objective,
                                                       std::span<const inference::Bound> bounds,
                                                       const inference::OptimizerConfig& config, BracketPoint& inner,
                                                       std::optional<double> origin, double direction, double stride,
                                                       double step, double target);

// The profiled value at mu: fit_with_fixed_mu from `start`.
CoreResult<BracketPoint> profiled_point(inference::ObjectiveFunction& objective,
                                        std::span<const inference::Bound> bounds, std::span<const double> start,
                                        double mu, const inference::OptimizerConfig& config);

}  // namespace qx::combination
