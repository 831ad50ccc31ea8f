// The uncertainties a fit's Hessian can give where it stands for the
// likelihood, and the parameters it cannot give them for: those of a flat
// direction (no uncertainty), and those whose number would not be the
// likelihood's (profile intervals in their place, found by refits in
// mle_fit_from):
//   - a parameter on a kink with a smooth side (check_kinks) whose interval
//     the model of its two sides, with the other parameters on kinks held
//     on them, does not give: a side along which the others fitted again,
//     to second order, would leave their bounds or take another kinked
//     parameter with a smooth side off its kink (its gradient beyond that
//     side's slope, the NLL falling by more than 1% of the 1/2 it rises by
//     at the interval's end);
//   - a parameter whose 1-sigma move, the others fitted again with the
//     kinked parameters held, would so take a kinked parameter off its kink
//     and whose Hessian number differs by more than 1% from the held
//     model's (the number then depends on the side it is taken from);
//   - a parameter that a direction of negative curvature enters
//     (hessian_spectrum.hpp);
//   - a parameter held on a bound (bound_covariance.hpp): its interval into
//     the range.
// No diagonal approximation is given for any of them.
//
// Internal to the fit's Hessian step (mle.cpp).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "inference/bound_covariance.hpp"
#include "inference/hessian_spectrum.hpp"
#include "inference/kink_uncertainty.hpp"
#include "inference/mle.hpp"

namespace qx::inference::detail {

struct StandingStep {
  // Per moved parameter: sqrt of the covariance's diagonal, NaN where none
  // stands (flat, or a Hessian with entries that are not finite); the held
  // parameters' entries are left to the caller.
  std::vector<double> u;
  bool covariance_valid = false;
  HessianSpectrum spectrum;  // over the kept positions
  std::vector<std::size_t> kept;
  // The flat directions as positions among the moved parameters.
  std::vector<std::vector<std::size_t>> flat;
};

// The second derivative of the NLL along du (entries over the `kept`
// positions of the moved parameters `free`) at x, from the gradients at
// x +- t du; nullopt where those points leave the bounds or a gradient
// fails or is not finite.
std::optional<double> curvature_along(const HessianGradientFn& gradient, std::span<const double> x,
                                      std::span<const Bound> bounds, std::span<const std::size_t> free,
                                      std::span<const std::size_t> kept, const Eigen::VectorXd& du, double t);

// The covariance and uncertainties of the `kept` moved parameters (those
// not held by bc) from the spectrum of their Hessian: bc's inverse where it
// stands, else the inverse over the curved directions (written into
// bc.covariance). `constraint_curvature` runs over every parameter.
StandingStep standing_uncertainties(const Eigen::MatrixXd& h, BoundCovariance& bc, std::span<const std::size_t> kept,
                                    std::span<const double> constraint_curvature, std::span<const std::size_t> free,
                                    const DirectionalCurvature& along);

// The warnings of the spectrum: "Hessian is singular: model is not
// identifiable" and one naming the parameters of each flat direction, or
// the condition number of the scaled Hessian above 1e8; names and u per
// moved parameter.
std::vector<std::string> standing_warnings(const StandingStep& step, std::span<const std::string> names,
                                           std::span<const double> u);

// What the model with the kinked parameters held on their kinks gives and
// where it does not stand (the header): over the moved parameters `free`
// at x, their Hessian h (its rows of the kinked parameters across their
// kinks), the sides of each kinked one, the `kept` positions (not held on
// a bound) and the fit's uncertainties u (per position). Only kinks with a
// smooth side (slope below 1% of a width's rise: an absorbed NormSys) are
// looked at: a kink whose sides both rise at first order (a V) holds its
// parameter against the others' small moves, and its interval is that of
// kink_uncertainty.hpp, whose rows across the kink hold it too.
struct KinkCheck {
  // The intervals of the kinked parameters whose sides' model stands
  // (`index` the parameter's).
  std::vector<KinkInterval> intervals;
  // Positions whose interval is to come from the profile, ascending.
  std::vector<std::size_t> refit;
  // Positions (not on a kink) whose uncertainty in the held model differs
  // from u by more than 1%, with that uncertainty.
  std::vector<std::pair<std::size_t, double>> sigma;
};
KinkCheck check_kinks(const Eigen::MatrixXd& h, std::span<const KinkColumns> sides, std::span<const std::size_t> kept,
                      std::span<const double> u, std::span<const double> x, std::span<const Bound> bounds,
                      std::span<const std::size_t> free);

// The parameters whose uncertainty is to be their profile interval, each
// with the widths it has so far (the kink's sides, a held parameter's
// one-sided width, else u or the axis spread) as the first guess of the
// refits; in parameter order.
std::vector<ProfileInterval> profile_candidates(const Eigen::MatrixXd& h, std::span<const KinkInterval> on_kink,
                                                const KinkCheck& kinks, const BoundCovariance& bc,
                                                const StandingStep& step, std::span<const std::size_t> free,
                                                std::span<const double> u);

}  // namespace qx::inference::detail
