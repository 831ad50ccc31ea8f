// The profile of the quadratic model of an NLL about a point x along one of
// its coordinates, with every other coordinate kept inside its bounds:
//   Q(t, d) = s t + h_cc t^2 / 2 + (g + t b)^T d + d^T A d / 2,
//   P(t) = min over d of Q(t, d), d within the others' boxes,
// t >= 0 the move of coordinate c away from x, s its slope and h_cc its
// curvature in that direction, b its column of the Hessian (that direction's
// sign folded in), A the others' Hessian and g their gradient at x. Without
// the boxes, d = -A^-1 (g + t b) and P is a quadratic; with them, P is
// convex and piecewise quadratic, and each value comes from a small
// active-set solve: starting from d = 0 (x lies in the box), steps toward
// the equality-constrained minimum stop at the first bound met, which joins
// the working set, and a bound whose multiplier points back into the box
// leaves it. A^-1 is taken from the inverse C of the whole Hessian (Schur
// complement over c), so that each solve costs O(k) per bound in the set.
//
// Internal to the intervals of parameters on kinks (kink_uncertainty.cpp).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Core>

namespace qx::inference::detail {

class BoxedProfile {
 public:
  // `inverse`: C, k x k column by column (rows and columns of 0 for
  // coordinates that stay at x; it must outlive the profile); `direction`:
  // +1 when c moves up, -1 down; `column`: the Hessian's column of c on that
  // side (entry c its curvature) and `inverse_times_column` C times it with
  // entry c set to 0; `slope`: the NLL's slope along the move; `push`: g (k
  // entries, entry c unused); `lo`, `hi`: the others' rooms to their
  // bounds, bound - x (k entries, lo <= 0 <= hi). O(k) per coordinate that
  // `push` moves, beyond the given product.
  BoxedProfile(std::span<const double> inverse, std::size_t k, std::size_t c, double direction,
               const Eigen::VectorXd& column, const Eigen::VectorXd& inverse_times_column, double slope,
               std::span<const double> push, std::span<const double> lo, std::span<const double> hi);

  // Whether the others, unconstrained, leave their boxes for some t in
  // [0, reach] (d is linear in t, so the ends decide).
  bool leaves_box(double reach) const;

  // P(t) for t >= 0.
  double value(double t);

 private:
  // Column j of A^-1 (entry c 0), cached.
  const Eigen::VectorXd& inverse_column(std::size_t j);

  Eigen::Map<const Eigen::MatrixXd> inverse() const;

  const double* inverse_ = nullptr;
  std::size_t k_ = 0, at_ = 0;
  double slope_ = 0.0, curvature_ = 0.0;
  Eigen::VectorXd b_, g_;
  Eigen::VectorXd v0_, v1_;  // A^-1 g, A^-1 b
  std::span<const double> lo_, hi_;
  std::vector<double> spread_;
  std::vector<char> movable_;
  std::vector<Eigen::VectorXd> columns_;
  std::vector<char> have_column_;
};

}  // namespace qx::inference::detail
