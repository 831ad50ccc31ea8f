// The limited-memory BFGS matrix in compact form and the step of the
// bound-constrained quasi-Newton method built on it.
//
// The matrix is B = theta I - W M W^T with W = [Y, theta S] and
// M = [[-D, L^T], [L, theta S^T S]]^-1 (Byrd, Nocedal and Schnabel 1994,
// eq. 3.5), S and Y holding the last m correction pairs, D their curvatures
// s_i^T y_i and L the strictly lower part of S^T Y.
//
// A step from x follows Byrd, Lu, Nocedal and Zhu (1995): the generalised
// Cauchy point, the first local minimiser of the quadratic model along the
// projected steepest-descent path x(t) = P(x - t g) (section 4), then the
// minimisation of the model over the variables the Cauchy point leaves off
// their bounds (direct primal method, section 5.1), projected into the box as
// proposed by Morales and Nocedal (2011) and truncated instead when the
// projection would not descend.
//
// Thread safety: an object belongs to one run on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace qx::inference::detail {

using BoxBound = std::pair<double, double>;

class CompactLbfgs {
 public:
  // n variables, at most `memory` correction pairs.
  CompactLbfgs(std::size_t n, std::size_t memory);
  ~CompactLbfgs();
  CompactLbfgs(const CompactLbfgs&) = delete;
  CompactLbfgs& operator=(const CompactLbfgs&) = delete;

  // Number of pairs held.
  std::size_t size() const;
  // The scaling theta of the matrix; it survives reset() so that a restart
  // keeps the curvature scale learnt so far.
  double theta() const;
  void set_theta(double theta);
  // Drops every pair.
  void reset();
  // Measures variable i in units of sigma[i] (all positive and finite): the
  // initial matrix becomes theta diag(1 / sigma^2), so a good sigma (the
  // inverse square root of the Hessian diagonal) makes the problem look
  // well scaled. The held pairs are carried over into the new units, and
  // theta is taken afresh from the newest of them.
  void set_scaling(std::span<const double> sigma);

  // Offers the pair s = x_new - x, y = g_new - g; `gs` is g^T s at the old
  // point. The pair is kept only when its curvature s^T y is clearly
  // positive (s^T y > eps * -g^T s), so B stays positive definite. Returns
  // whether it was kept.
  bool add(std::span<const double> s, std::span<const double> y, double gs);

  // The step from x with gradient g inside `bounds` (empty: no bounds; x
  // must lie inside). Writes the target point into `target` (inside the
  // box) and returns the decrease the quadratic model predicts for it,
  // -(g^T d + d^T B d / 2) with d = target - x. Returns a negative value when
  // the matrix of the held pairs cannot be factorised; the caller then
  // resets the memory and asks again (an empty memory always succeeds).
  double step(std::span<const double> x, std::span<const double> g, std::span<const BoxBound> bounds,
              std::vector<double>& target);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qx::inference::detail
