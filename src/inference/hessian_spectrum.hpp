// What the Hessian at a fit's best point says of the likelihood, in a form
// that does not depend on the parameters' units: the spectrum of the
// Hessian scaled to unit diagonal, S = D^-1/2 H D^-1/2 with D_ii = |H_ii|.
//
// A direction of S with an eigenvalue near 0 is one along which the
// parameters trade against each other: two normalisations of one sample,
// a shape factor beside a normalisation, a parameter of interest whose
// channels are not fitted. Whether such a direction is flat, or only weakly
// curved, is not read off the eigenvalue alone, which is as small for a
// normalisation the data cannot separate from a constraint's systematic at
// a million events as for two normalisations of one sample at ten: the
// curvature along it is measured again from the gradient at two steps, a
// hundredth and a thousandth of the spreads along the direction. A curvature of
// its own gives the same number at both steps; a flat direction's falls
// with the step (a valley that bends away from the straight line, whose NLL
// grows as the fourth power) or is rounding. A flat direction names the
// parameters that move along it; they have no uncertainty (the likelihood
// does not bound them), and the others' covariance is the inverse over the
// curved directions alone (their profile with the flat parameters free;
// the flat parameters' own rows of it are those of their parts across the
// flat direction).
//
// A direction whose curvature is negative is one along which the point is
// no minimum of the quadratic model: the uncertainties it enters are not
// the Hessian's to give (the fit takes profile intervals for them).
//
// Internal to the fit's Hessian step (mle.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Core>

namespace qx::inference::detail {

// The second derivative of the NLL at the fit's point along u (one entry
// per row of the matrix, in the parameters' own units), from the gradients
// at the point plus and minus t u; nullopt when those points leave the
// bounds or a gradient fails.
using DirectionalCurvature = std::function<std::optional<double>(const Eigen::VectorXd& u, double t)>;

// The eigenvalues of S below this are looked at again along their
// direction; those above are curvatures of their own. 1e-3 is a correlation
// of 0.9995 between two parameters.
inline constexpr double kWeakCurvature = 1e-3;

struct HessianSpectrum {
  // Whether S was decomposed: with a positive definite H whose inverse
  // bounds S's smallest eigenvalue above kWeakCurvature it is not, and
  // nothing below is set.
  bool decomposed = false;
  // The rows of each flat direction (a group of parameters that trade
  // against each other), ascending; groups that share a row are one.
  std::vector<std::vector<std::size_t>> flat;
  // The rows whose variance a direction of negative curvature would enter
  // by at least a hundredth.
  std::vector<std::size_t> not_positive;
  // lambda_max / lambda_min of S over its curved directions.
  double condition = 1.0;
  // Set when flat or negative directions are found, or no inverse was
  // given: the inverse over the curved directions (k x k, column by
  // column), rows and columns of 0 for rows with a zero diagonal.
  std::optional<std::vector<double>> covariance;
};

// The spectrum of the k x k matrix h. `inverse` is h's own inverse (column
// by column) when h is positive definite, else null. `constraint_curvature`
// holds, per row, the second derivative of the row's own constraint term at
// the point (0 where it has none; empty: none known). `curvature` may be
// empty: the flat directions are then those whose eigenvalue lies within
// 1e-6 of 0. A matrix with non-finite entries puts every row in
// `not_positive`.
HessianSpectrum hessian_spectrum(const Eigen::MatrixXd& h, const std::vector<double>* inverse,
                                 std::span<const double> constraint_curvature, const DirectionalCurvature& curvature);

}  // namespace qx::inference::detail
