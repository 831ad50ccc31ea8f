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
  double lower = 0.0;
  double upper = 0.0;
  double rise = 0.0;  // the minimum above the saturated value of the objective
  bool converged = false;
  OptimizerDiagnostics optimizer;
  GvmProfile profile;  // thetas on the per-measurement scale and variance scales
  std::vector<double> theta_norms;
};

// The goodness of fit of a profile solver: chi2 = 2 max(rise, 0) (0 for NaN).
double profile_chi2(double rise);

// The complete result: interval half-width as sigma, chi2 with n - 1 degrees
// of freedom, the validity and Bartlett diagnostics of the profile.
MeasurementCombinationResult profile_solver_result(const CombinationProblem& problem, double ci_level,
                                                   std::string_view gof_method, ProfileOutcome outcome);

}  // namespace qx::combination
