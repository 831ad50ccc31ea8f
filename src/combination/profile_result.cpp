// The result record of the profile solvers; see profile_result.hpp.
#include "combination/profile_result.hpp"

#include <cmath>
#include <string>

#include "combination/analytic.hpp"
#include "combination/bartlett.hpp"
#include "combination/statistics.hpp"

namespace qx::combination {

// A rise a little below zero, as rounding can leave for a perfect fit, counts as none, so chi2 is
// never negative: 1.5 gives 3, -1e-12 gives 0.
double profile_chi2(double rise) { return std::isnan(rise) ? 0.0 : 2.0 * std::fmax(rise, 0.0); }

bool is_one_sigma_level(double ci_level) { return std::fabs(chi2_quantile_one_dof(ci_level) - 1.0) <= 1e-12; }

MeasurementCombinationResult profile_solver_result(const CombinationProblem& problem, double ci_level,
                                                   std::string_view gof_method, ProfileOutcome outcome) {
  MeasurementCombinationResult r = base_result(problem);
  r.mu_hat = outcome.mu_hat;
  const double sigma = outcome.sigma;
  // Only the half-width follows the level: ends 1 and 5 give 2, whatever sigma is.
  r.confidence_interval =
      ConfidenceInterval{ci_level, outcome.lower, outcome.upper, sigma, std::fabs(outcome.upper - outcome.lower) / 2.0};
  r.goodness_of_fit.method = std::string(gof_method);
  r.goodness_of_fit.chi2 = profile_chi2(outcome.rise);
  // Rank, not n, sets the degrees of freedom: three measurements of which two are copies give rank
  // 2.
  r.goodness_of_fit.df = gof_degrees_of_freedom(problem.covariance_rank);
  r.goodness_of_fit.p_value = gof_p_value(problem.covariance_rank, r.goodness_of_fit.df, r.goodness_of_fit.chi2);
  r.converged = outcome.converged;
  r.optimizer = std::move(outcome.optimizer);
  r.diagnostics.requested_error_on_error = true;
  r.diagnostics.profiled_variance_scales = outcome.profile.variance_scales;
  r.diagnostics.theta_l2_norms = std::move(outcome.theta_norms);
  r.diagnostics.perturbative_validity = perturbative_validity_diagnostics(problem, outcome.profile.thetas);
  // Comes after chi2 and df are set, and reads a profile that must still be intact, so the moves
  // above take only the optimizer record and the norms.
  r.diagnostics.bartlett =
      bartlett_diagnostics(problem.n, problem, outcome.profile, sigma, r.goodness_of_fit.chi2, r.goodness_of_fit.df);
  return r;
}

}  // namespace qx::combination
