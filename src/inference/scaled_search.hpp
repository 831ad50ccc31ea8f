// A minimum search in variables scaled by each parameter's spread: the
// minimiser sees y_i = (x_i - c_i) / s_i, where s_i is the power of two
// nearest to the spread 1 / sqrt(|H_ii|) of parameter i along its axis at the
// start (axis_spreads, inference/hessian.hpp) and c_i = x0_i - s_i, so that
// every variable starts at 1 and varies on a scale near 1. A problem whose
// parameters differ in scale by orders of magnitude (a yield of 1e6 beside a
// signal strength of 1 and a width of 0.025) becomes a well-scaled one, and
// the search no longer depends on the units the parameters are given in:
// the quasi-Newton run's first steps, of unit length, move every parameter
// by about its spread, and the run measures its own curvature scales after
// its first iterations, nearer the minimum, as it does for a problem given
// in such variables.
//
// The bounds and the start map exactly both ways (a variable on a bound is
// the parameter on it, and y_i = 1 is x0_i, whose value and gradient the
// objective has then already formed); elsewhere the parameter is
// c_i + s_i y_i, limited to its bounds.
// Models opt in through kScaledSearch (likelihood_model.hpp's
// fit_minimum_from then searches this way); the others keep their path.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "inference/optimize/optimizer.hpp"

namespace qx::inference {

// Whether the minimum searches of a model run in variables scaled by the
// parameters' spreads. False unless a model specialises it.
template <class M>
inline constexpr bool kScaledSearch = false;

// The change of variables of one parameter: x = start + scale (y - 1)
// within [lo, hi] (start at y = 1, exactly), y_lo and y_hi the images of the
// bounds.
struct ScaledCoordinate {
  double start = 0.0;
  double offset = 0.0;  // start - scale
  double scale = 1.0;
  Bound bounds{0.0, 0.0};
  Bound scaled_bounds{0.0, 0.0};

  static ScaledCoordinate make(double start, double scale, Bound bounds);
  double to_original(double y) const noexcept;
  double to_scaled(double x) const noexcept;
};

// `objective` in the scaled variables: values at x(y), gradients times the
// scales, joints and moves along one coordinate mapped to y. Holds a
// reference to `objective`.
class ScaledObjective final : public ObjectiveFunction {
 public:
  ScaledObjective(ObjectiveFunction& inner, std::vector<ScaledCoordinate> coordinates);
  CoreResult<double> value(std::span<const double> y) override;
  CoreResult<std::vector<double>> gradient(std::span<const double> y) override;
  std::optional<std::vector<KinkSite>> kinks() const override;
  CoreResult<void> values_along(std::span<const double> y, std::size_t index, std::span<const double> to,
                                std::span<double> out) override;

  std::vector<double> to_original(std::span<const double> y) const;
  std::vector<double> to_scaled(std::span<const double> x) const;
  std::vector<Bound> scaled_bounds() const;
  const std::vector<ScaledCoordinate>& coordinates() const { return coordinates_; }

 private:
  ObjectiveFunction& inner_;
  std::vector<ScaledCoordinate> coordinates_;
  std::vector<double> scratch_;
};

// The power-of-two scale of each parameter from its spread at the clamped
// start (1 where the spread cannot be measured, and for held parameters);
// fails only when a gradient fails. `gradients` counts the gradient
// evaluations the measurement took.
CoreResult<std::vector<double>> spread_scales(ObjectiveFunction& objective, std::span<const double> start,
                                              std::span<const Bound> bounds, std::uint64_t& gradients);

// minimize_bounded in the variables of spread_scales, with the result mapped
// back: the best point and final gradient in the objective's own variables,
// the gradient evaluations of the measurement added to n_gev. A failure of
// the measurement leaves the search to minimize_bounded, which reports it.
CoreResult<OptimizationResult> minimize_at_spreads(const OptimizerConfig& config, ObjectiveFunction& objective,
                                                   std::span<const double> init, std::span<const Bound> bounds);

}  // namespace qx::inference
