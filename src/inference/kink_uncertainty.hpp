// The uncertainty of a parameter whose best fit lies on a kink of the NLL
// along it (a joint of a piecewise interpolation, NormSys code1 or HistoSys
// code0, at alpha = 0). There the NLL has a slope and a curvature on each
// side of the kink and no second derivative: a difference quotient across
// the kink measures the jump of the slope over the step (a curvature of
// thousands, an uncertainty of hundredths where the profile's interval is of
// order one). Such a parameter takes, on each side, the slope and the
// curvature of that side alone (one-sided differences of the gradient that
// stay on it), and the end of its 1-sigma interval on that side is where the
// profile of the NLL, modelled from the kink with that slope and the
// side's profiled curvature, rises by 1/2:
//   s t + c t^2 / 2 = 1/2,  t = 1 / (s + sqrt(s^2 + c)),
// s the outward slope and c = 1 / (H_side^-1)_ii, H_side the Hessian whose
// row and column of the parameter are that side's (the other parameters
// fitted again, to second order). Where the others so fitted would leave
// their bounds along a side (a parameter of interest on its bound at 0),
// that side's profile keeps them inside (boxed_profile.hpp): the model is
// then piecewise quadratic and its crossing is found numerically.
//
// The Hessian the covariance is inverted from keeps the difference across
// the kink for such a parameter: its slope's jump over the step, a large
// curvature, which holds the parameter where it is for the others' share,
// as a kink whose sides rise holds it under a small move of the others (and
// a side that is flat at the kink is one the others do not move, as a
// one-sided systematic's). Its own uncertainty is the mean of the two
// half-widths, and its row and column of the covariance are scaled to that
// uncertainty (the correlations kept).
//
// Internal to the fit's Hessian step (mle.cpp).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "inference/mle.hpp"

namespace qx::inference::detail {

// How near a kink, in the unit of its parameter (the standard deviations of
// an interpolation parameter's constraint), a best fit lies on it: within
// that, the Hessian's differences would step across the kink.
inline constexpr double kOnKink = 1e-3;

// One side's view of a parameter on a kink: the parameter's position among
// the moved ones, its kink, and on each side the outward slope at the kink
// and the Hessian column (over the moved parameters) of that side. A side
// without room inside the bounds has `room` false.
struct KinkColumns {
  std::size_t position = 0;
  std::size_t index = 0;
  double at = 0.0;
  struct Side {
    bool room = false;
    double slope = 0.0;  // outward: rising away from the kink when positive
    Eigen::VectorXd column;
  };
  Side down, up;
};

// The parameters among `free` that lie on one of the kinked `kinks`, with
// both sides measured: four gradients each, at the kink plus and minus one
// and two steps of kKinkStep max(1, |kink|), every other parameter at x.
CoreResult<std::vector<KinkColumns>> measure_kink_columns(const HessianGradientFn& gradient, std::span<const double> x,
                                                      std::span<const std::size_t> free, std::span<const Bound> bounds,
                                                      std::span<const KinkSite> kinks);

// The moved parameters' place in their box at the point, per moved
// parameter (bound_covariance.hpp): their indices, which bound each sits
// on (-1 lower, +1 upper, 0 none) and the slope at which the NLL falls out
// of the box there.
struct BoxAtPoint {
  std::span<const std::size_t> free;
  std::span<const int> on_bound;
  std::span<const double> outward_fall;
};

// The interval of each parameter on a kink, from H and, when `inverse` is
// given, its inverse (k x k, column by
// column; the sides' curvatures are then profiled over the other moved
// parameters, else taken alone; rows and columns of 0 stay at the point).
// With `box`, a side along which the others would leave their bounds is
// profiled with them kept inside (boxed_profile.hpp). Fills `u` (per moved
// parameter) with the mean half-width and scales the row and column of
// `inverse` to it.
std::vector<KinkInterval> kink_intervals(const Eigen::MatrixXd& h, std::span<const KinkColumns> sides,
                                         std::span<const double> x, std::span<const Bound> bounds,
                                         std::vector<double>* inverse, std::vector<double>& u,
                                         const BoxAtPoint* box = nullptr);

}  // namespace qx::inference::detail
