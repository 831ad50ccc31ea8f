// The information matrix of a Cox fit in closed form, and what is built on
// it: its inverse taken in correlation form, and the Newton step of the
// partial likelihood.
//
// The information is minus the Hessian of the whole log partial likelihood
// (not divided by the number of events), summed over the event times as R's
// coxph does: with Breslow's handling of ties d_g (S2/S0 - m m^T) per tie
// group, m = S1/S0; with Efron's, the sum over the group's d_g sub-steps k of
// s2_k/s0_k - m_k m_k^T, where s_k = S - (k/d_g) D over the tied events. S0,
// S1 and S2 are the risk-set sums of w, w x and w x x^T. It does not depend
// on a step or on the unit of a covariate: multiplying a column by s divides
// its row and column of the inverse by s, exactly as the standard error.
//
// The routines are pure functions of their arguments.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "survival/cox_ph.hpp"

namespace qx::survival {

// p x p, row-major, on the model's (centred) rows at beta, with the model's
// clamped weights. "params length mismatch", "params must be finite".
core::CoreResult<std::vector<double>> cox_information(const CoxPhModel& model, std::span<const double> beta);

// The inverse of a symmetric p x p matrix (row-major) with a positive
// diagonal, taken in its correlation form D^-1/2 A D^-1/2 so that the unit of
// a coefficient does not enter the rounding; none when a diagonal entry is
// not positive or the correlation form is singular.
std::optional<std::vector<double>> invert_information(std::span<const double> information, std::size_t p);

// The Newton step I^-1 U of the log partial likelihood at beta (U its score):
// the step that lowers the model's objective, and the decrement U^T I^-1 U
// (twice the rise of the log partial likelihood that a quadratic model
// expects from the step). None when an evaluation fails or I is singular.
struct CoxNewtonStep {
  std::vector<double> step;
  double decrement = 0.0;
};
std::optional<CoxNewtonStep> cox_newton_step(const CoxPhModel& model, std::span<const double> beta);

}  // namespace qx::survival
