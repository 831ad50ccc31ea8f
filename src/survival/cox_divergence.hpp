// The coefficients of a Cox fit that may be infinite. When a covariate
// separates the data (say one of its groups has no events), the log partial
// likelihood keeps rising as the coefficient grows: there is no finite
// estimate, and the fit stops only because the rise has become smaller than
// its tolerances. Its coefficient, standard error and robust standard error
// then describe the stopping point, not an estimate.
#pragma once

#include <span>
#include <vector>

#include "survival/cox_ph.hpp"

namespace qx::survival {

// Per coefficient of `model`: true when the log partial likelihood is still
// rising along it where the fit stopped at `beta`. From there up to five
// Newton steps (gradient and closed-form information, a step kept only
// while the objective does not rise) settle the coefficients that have a
// finite value. At the point reached, with s its Newton step, a coefficient
// is flagged when |s_k| > 1e-9 and |s_k| > sqrt(1e-9) |beta_k| (the test of
// R's coxph), and the flags stand only when the likelihood keeps rising far
// along the step: the objective at beta + tau s, tau = max(4, max|beta| /
// max|s|), lies below that at beta by more than 1e-12 of it. At a finite
// maximum the point 4 s away lies beyond it and is lower, so an unfinished
// but finite fit is not reported. A failed evaluation or a singular Hessian
// reports nothing. REQUIRES: beta has model.dim() entries.
std::vector<bool> cox_coefficients_may_be_infinite(const CoxPhModel& model, std::span<const double> beta);

}  // namespace qx::survival
