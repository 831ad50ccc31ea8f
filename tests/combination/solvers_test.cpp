// The gamma-variance solvers against the likelihood coded and minimised
// independently with scipy (tools/gvm_reference.py, committed numbers in
// tests/combination/reference/gvm_reference.json): the toys of
// y = (1.5, -1.5) with correlation 0, 0.75 and 1 and eps 0.1, 0.3 and 0.6,
// an eight-measurement case with two uncertain and one fixed systematic, and
// two 15-measurement, 20-source cases shaped like the top-quark mass
// combinations (6 sources with eps 0.2, one of rank 2; 3 with eps 0.5).
// The fully correlated toys catch per-measurement thetas that leave their
// systematic's range and absorb the residuals (chi2 0, a shifted interval).
#include <gtest/gtest.h>

#include <cmath>

#include "combination/combine.hpp"
#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::gvm_reference;
using testing::spec_from_reference;
using testing::two_measurement_toy;

bool has_aux_mean(const MeasurementCombinationSpec& spec) {
  for (const auto& s : spec.systematics) {
    if (s.aux_mean != 0.0) return true;
  }
  return false;
}

TEST(GvmReference, NumericalSolversMatchScipy) {
  const nlohmann::json reference = gvm_reference();  // outlives the loop
  ASSERT_FALSE(reference["gvm"].empty());
  for (const auto& c : reference["gvm"]) {
    const std::string name = c["name"];
    const auto spec = spec_from_reference(c);
    const double ci = c["ci_level"];
    const double mu = c["mu_hat"], lower = c["lower"], upper = c["upper"];
    const double chi2 = 2.0 * c["profiled_nll_min"].get<double>();
    auto paper = combine_measurements(spec, ci, CombinationSolver::NumericalPaper);
    ASSERT_TRUE(paper) << name << ": " << paper.error().to_string();
    // The numerical-paper joint fit of the 15-measurement case with a
    // rank-deficient source ends on the minimiser's stall rule (projected
    // gradient 6e-6, the cost within 1e-11 of its minimum) and says so; its
    // numbers are checked like every other case.
    if (name != "top_mass_like_eps0.2_x6") {
      EXPECT_TRUE(paper->converged) << name << ": " << paper->optimizer.message;
    }
    EXPECT_NEAR(paper->mu_hat, mu, 3e-6) << name;
    EXPECT_NEAR(paper->confidence_interval.lower, lower, 1e-6) << name;
    EXPECT_NEAR(paper->confidence_interval.upper, upper, 1e-6) << name;
    EXPECT_NEAR(paper->goodness_of_fit.chi2, chi2, 1e-6) << name;
    EXPECT_NEAR(paper->confidence_interval.half_width.value_or(-1.0), (upper - lower) / 2.0, 1e-6) << name;
    EXPECT_NEAR(paper->confidence_interval.sigma, c["standard_error"].get<double>(), 1e-6) << name;
    // The component basis centres its coordinates, not the per-measurement
    // shifts, at aux_mean; it is the same model only for aux_mean 0.
    if (has_aux_mean(spec)) continue;
    auto numerical = combine_measurements(spec, ci, CombinationSolver::Numerical);
    ASSERT_TRUE(numerical) << name;
    EXPECT_EQ(numerical->optimizer.method, "numerical_profile_gvm");
    EXPECT_EQ(numerical->goodness_of_fit.method, "profile_penalty_proxy");
    EXPECT_NEAR(numerical->mu_hat, mu, 3e-6) << name;
    EXPECT_NEAR(numerical->confidence_interval.lower, lower, 1e-6) << name;
    EXPECT_NEAR(numerical->confidence_interval.upper, upper, 1e-6) << name;
    EXPECT_NEAR(numerical->goodness_of_fit.chi2, chi2, 1e-6) << name;
    EXPECT_NEAR(numerical->mu_hat, paper->mu_hat, 3e-6) << name;
  }
}

// Inside its validity radius the analytic path agrees with the exact profile
// to order eps^2 (here well within 0.05 eps^2 sigma); outside it the strict
// solver refuses and auto falls back to the numerical-paper fit.
TEST(GvmReference, AnalyticPathAgreesToOrderEpsilonSquared) {
  const nlohmann::json reference = gvm_reference();  // outlives the loop
  ASSERT_FALSE(reference["gvm"].empty());
  for (const auto& c : reference["gvm"]) {
    const std::string name = c["name"];
    const auto spec = spec_from_reference(c);
    double eps2 = 0.0;
    for (const auto& s : spec.systematics) eps2 = std::max(eps2, s.error_on_error * s.error_on_error);
    const double sigma = c["blue"]["sigma"];
    auto analytic = combine_measurements(spec, c["ci_level"], CombinationSolver::AnalyticPerturbative);
    auto automatic = combine_measurements(spec, c["ci_level"], CombinationSolver::Auto);
    ASSERT_TRUE(automatic) << name;
    if (!analytic) {
      EXPECT_EQ(analytic.error().payload_text(),
                "analytic perturbative path is outside the Eq. (29)/(60) validity radius");
      EXPECT_EQ(automatic->diagnostics.effective_solver, "numerical-paper") << name;
      EXPECT_NEAR(automatic->mu_hat, c["mu_hat"].get<double>(), 3e-6) << name;
      continue;
    }
    EXPECT_EQ(automatic->diagnostics.effective_solver, "analytic-perturbative") << name;
    EXPECT_EQ(automatic->mu_hat, analytic->mu_hat);
    const double tol = 0.05 * eps2 * sigma;
    EXPECT_NEAR(analytic->mu_hat, c["mu_hat"].get<double>(), tol) << name;
    EXPECT_NEAR(analytic->confidence_interval.lower, c["lower"].get<double>(), tol) << name;
    EXPECT_NEAR(analytic->confidence_interval.upper, c["upper"].get<double>(), tol) << name;
    EXPECT_NEAR(analytic->goodness_of_fit.chi2, 2.0 * c["profiled_nll_min"].get<double>(), eps2) << name;
  }
}

// As eps -> 0 every solver tends to the covariance-weighted estimate (0.45,
// sigma 0.971468, chi2 3.6 for rho 0.75), with the interval mu -+ sqrt(q) sigma
// and the standard error sigma.
TEST(GvmReference, EverySolverTendsToTheCovarianceEstimate) {
  const double q = 0.98894566;  // chi-square(1) quantile at 0.68
  const double half = std::sqrt(q) * 0.9714679613862723;
  for (CombinationSolver solver :
       {CombinationSolver::Numerical, CombinationSolver::NumericalPaper, CombinationSolver::AnalyticPerturbative}) {
    auto r = combine_measurements(two_measurement_toy(0.75, 1e-3), 0.68, solver);
    ASSERT_TRUE(r) << solver_name(solver);
    EXPECT_NEAR(r->mu_hat, 0.45, 1e-5) << solver_name(solver);
    EXPECT_NEAR(r->confidence_interval.half_width.value_or(-1.0), half, 1e-5) << solver_name(solver);
    EXPECT_NEAR(r->confidence_interval.sigma, 0.9714679613862723, 1e-5) << solver_name(solver);
    EXPECT_NEAR(r->goodness_of_fit.chi2, 3.6, 1e-4) << solver_name(solver);
    EXPECT_NEAR(r->diagnostics.profiled_variance_scales[0], 1.0, 1e-4) << solver_name(solver);
  }
}

}  // namespace
}  // namespace qx::combination
