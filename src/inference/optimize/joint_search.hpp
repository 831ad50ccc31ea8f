// The look beyond a joint of an objective (a kink, or a smooth joint with a
// side each; see inference/optimize/kink_site.hpp): the objective along the
// joint's parameter alone, from the joint outwards on the side the parameter
// is not on (both sides for a parameter on the joint), at the steps of one
// table. A minimum search that stopped on one side of a joint has found that
// side's minimum at best; when the objective falls beyond the joint, the
// other side may hold a lower one, and the minimiser searches it again from
// there (see joint_sweep.cpp).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "inference/optimize/kink_site.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::inference::detail {

// Steps beyond the joint, in units of its parameter (for the interpolations
// that make joints: the standard deviations of its constraint).
inline constexpr double kBeyondJointSteps[] = {0.05, 0.1, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0};

// The points of the look beyond `site` from the parameter value `xi`, in
// order: on the far side (both sides, the lower first, for a value on the
// joint), the mirror image of xi, then the joint plus or minus each step,
// clamped into `bound` and ending at it. Empty when the joint lies outside
// the bounds.
std::vector<double> beyond_joint_points(double xi, const KinkSite& site, const Bound& bound);

// The lowest point of the look beyond a joint.
struct BeyondJoint {
  double at = 0.0;     // the parameter's value there
  double value = 0.0;  // the objective there (by value_along: to rounding)
};

// The look beyond `site` from x within `bound` (the parameter's bounds):
// the lowest point on the far side when the objective there lies below its
// value at the joint by more than `tol` (it falls beyond the joint), else
// nullopt. Also nullopt when the joint lies outside the bounds or an
// evaluation fails. Costs one look along the coordinate (values_along) at
// the joint and every step.
std::optional<BeyondJoint> look_beyond_joint(ObjectiveFunction& objective, std::span<const double> x,
                                             const KinkSite& site, const Bound& bound, double tol);

// The sides of a kink along which x, with the site's parameter on the kink,
// falls at first order: at a slope of kSideSlope or more, measured by
// values_along over a step of 1e-6 max(1, |joint|) (each side with room
// inside `bound`). A gradient method stops at such a side when the gradient
// taken on the kink is that of the other side. A side that rises at first
// order holds no minimum next to the kink: the gradient of the other
// parameters is zero at a minimum and the same from either side of the
// kink, so every direction into that side rises too. A smooth minimum on the
// joint (Asimov data at the nominal point) changes at its curvature times
// that step only, far below, on both sides.
inline constexpr double kSideSlope = 1e-4;
struct KinkSides {
  bool below = false;
  bool above = false;
};
KinkSides first_order_sides_at_kink(ObjectiveFunction& objective, std::span<const double> x, const KinkSite& site,
                                    const Bound& bound);

}  // namespace qx::inference::detail
