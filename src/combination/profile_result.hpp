// The result record of the gamma-variance solvers (numerical, numerical-
// paper, analytic perturbative), filled the same way from what each found.
// Internal.
#pragma once

#include <string_view>
#include <vector>

#include "combination/objectives.hpp"

namespace qx::combination {

// What a profile solver found.
struct ProfileOutcome {
  double mu_hat = 0.0;
  double lower = 0.0;  // the interval at the requested level
  double upper = 0.0;
  double sigma = 0.0;  // half the width of the interval at 68.27% (the standard error)
  double rise = 0.0;   // the minimum above the saturated value of the objective
  bool converged = false;
  OptimizerDiagnostics optimizer;
  GvmProfile profile;  // thetas on the per-measurement scale and variance scales
  std::vector<double> theta_norms;
};

// The goodness of fit of a profile solver: chi2 = 2 max(rise, 0) (0 for NaN).
double profile_chi2(double rise);

// Whether the interval at ci_level is the 68.27% one (twice the negative
// log-likelihood rising by 1), so that its half-width is the standard error.
bool is_one_sigma_level(double ci_level);

// The complete result: the standard error as sigma and the half-width of the
// requested interval as half_width, chi2 with n - 1 degrees of freedom, the
// validity and Bartlett diagnostics of the profile (sigma_star the Bartlett-
// scaled standard error).
MeasurementCombinationResult profile_solver_result(const CombinationProblem& problem, double ci_level,
                                                   std::string_view gof_method, ProfileOutcome outcome);

}  // namespace qx::combination
