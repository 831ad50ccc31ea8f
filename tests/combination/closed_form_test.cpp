// The prepared problem and the closed form against the covariance-weighted
// estimates computed independently (tools/gvm_reference.py; the issue's
// worked examples: 10 +- 1 and 11 +- 2 with correlation 0.9 give 9.428571
// +- 0.736788, Lyons et al., NIM A270 (1988) 110).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "combination/combine.hpp"
#include "combination/objectives.hpp"
#include "combination/problem.hpp"
#include "fixtures.hpp"

namespace qx::combination {
namespace {

using testing::gvm_reference;
using testing::identity_rows;
using testing::make_spec;
using testing::two_measurement_toy;

// Pins down the closed-form answer, which applies when no systematic is uncertain, and the
// prepared problem on which it rests. Fits go through combine_measurements and are held against
// reference numbers or short hand calculations. The layout test stops after
// combine_covariance_blue and reads the problem itself: which sources went into the fixed
// covariance, which kept parameters, and where those sit in the parameter vector.
TEST(ClosedForm, MatchesTheIndependentEstimates) {
  const auto ref = gvm_reference()["closed_form"];
  struct Case {
    const char* key;
    MeasurementCombinationSpec spec;
  } cases[] = {
      {"lyons_two", make_spec({10.0, 11.0}, {{1.0, 1.8}, {1.8, 4.0}})},
      {"toy_identity", two_measurement_toy(0.0, 0.0)},
      {"toy_rho075", two_measurement_toy(0.75, 0.0)},
      {"toy_full", two_measurement_toy(1.0, 0.0)},
  };
  // In "lyons_two" the weights are 2.2 / 1.4 = 1.571 and -0.8 / 1.4 = -0.571, so the mean of 10
  // and 11 falls below both, at 9.4286. A negative weight is a valid result of strong correlation
  // and must not be clipped.
  for (const auto& c : cases) {
    const auto& e = ref[c.key];
    for (CombinationSolver solver : {CombinationSolver::Numerical, CombinationSolver::Auto}) {
      auto r = combine_measurements(c.spec, 0.68, solver);
      ASSERT_TRUE(r) << c.key;
      EXPECT_NEAR(r->mu_hat, e["mu_hat"].get<double>(), 1e-12) << c.key;
      EXPECT_NEAR(r->confidence_interval.sigma, e["sigma"].get<double>(), 1e-12) << c.key;
      EXPECT_NEAR(r->goodness_of_fit.chi2, e["chi2"].get<double>(), 1e-12) << c.key;
      // mu -+ z sigma with z = Phi^-1(0.84) = 0.994457883209753.
      EXPECT_NEAR(r->confidence_interval.upper - r->mu_hat, 0.994457883209753 * r->confidence_interval.sigma, 1e-12);
      EXPECT_EQ(r->goodness_of_fit.method, "fixed_variance_gaussian");
      EXPECT_EQ(r->optimizer.method, "closed_form_blue");
      EXPECT_EQ(r->optimizer.message, "closed form");
      EXPECT_FALSE(r->diagnostics.requested_error_on_error);
      // The solver plays no part when the closed form answers, so the result does not record the
      // one that was asked for.
      EXPECT_FALSE(r->diagnostics.requested_solver.has_value());
      EXPECT_FALSE(r->diagnostics.bartlett.supported);
      EXPECT_EQ(r->diagnostics.bartlett.unsupported_reason,
                "Bartlett diagnostics require at least one systematic with error_on_error > 0");
    }
  }
  // chi2 3.6 with one degree of freedom: p = 0.05777957... (1 - P(1/2, 1.8)).
  auto r = combine_measurements(two_measurement_toy(0.75, 0.0), 0.68, CombinationSolver::NumericalPaper);
  ASSERT_TRUE(r);
  // For two measurements chi2 is the squared difference over its variance: 9 / (1.25 + 2 - 2 *
  // 0.375) = 3.6. With one degree of freedom the tail is erfc(sqrt(3.6 / 2)).
  EXPECT_NEAR(*r->goodness_of_fit.p_value, std::erfc(std::sqrt(1.8)), 1e-14);
  // A fixed systematic still has its entry in these lists, with scale 1 and norm 0.
  EXPECT_EQ(r->diagnostics.profiled_variance_scales, std::vector<double>{1.0});
  EXPECT_EQ(r->diagnostics.theta_l2_norms, std::vector<double>{0.0});
}

// The variance is 0.09 + 0.4^2 = 0.25, so sigma is 0.5. With df = 0 the p-value is left empty
// instead of being set to a number.
TEST(ClosedForm, SingleMeasurementHasNoDegreesOfFreedom) {
  auto r = combine_measurements(make_spec({2.5}, {{0.09}}, {SystematicSource{"s", {0.4}, {{1.0}}, 0.0, 0.0}}), 0.68,
                                CombinationSolver::Auto);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mu_hat, 2.5);
  EXPECT_NEAR(r->confidence_interval.sigma, 0.5, 1e-15);
  EXPECT_EQ(r->goodness_of_fit.chi2, 0.0);
  EXPECT_EQ(r->goodness_of_fit.df, 0u);
  EXPECT_FALSE(r->goodness_of_fit.p_value.has_value());
}

TEST(Problem, LayoutDeltasAndBounds) {
  // Values 1.0 and 1.2 with sigma_total 0.1 give half-width 50 spreads, 10
  // (no floor in the unit of the values).
  auto h = combine_covariance_blue(make_spec({1.0, 1.2}, {{0.02, 0.0}, {0.0, 0.02}}));
  ASSERT_TRUE(h);
  // Each value has variance 0.02, so their mean has 0.01 and a sigma of 0.1.
  EXPECT_NEAR(h->problem->sigma_total, 0.1, 1e-15);
  // The half-width is added outside the range of the values: 1.0 - 10 below and 1.2 + 10 above.
  EXPECT_NEAR(h->problem->mu_bounds.first, -9.0, 1e-12);
  EXPECT_NEAR(h->problem->mu_bounds.second, 11.2, 1e-12);
  EXPECT_EQ(h->problem->n_params, 1u);
  EXPECT_TRUE(h->problem->corr_regularization_deltas.empty());

  // A fixed systematic with eigenvalue -0.02 keeps its delta but enters V0
  // unregularised; a rank-one uncertain correlation gets one theta; NaN
  // error_on_error is fixed.
  const double c = 1.02;
  auto spec =
      make_spec({1.0, 2.0, 3.0}, identity_rows(3),
                {SystematicSource{"fixed", {0.1, 0.2, 0.3}, {{1.0, c, 0.0}, {c, 1.0, 0.0}, {0.0, 0.0, 1.0}}, 0.0, 0.0},
                 SystematicSource{"rank1", {0.5, 0.5, 0.5}, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 0.3, 0.0},
                 SystematicSource{"nan", {0.1, 0.1, 0.1}, identity_rows(3), std::nan(""), 0.0}});
  auto p = combine_covariance_blue(spec);
  ASSERT_TRUE(p);
  const CombinationProblem& prob = *p->problem;
  EXPECT_NEAR(prob.corr_regularization_deltas[0], 0.02, 1e-12);
  // The entry is 0.1 * 1.02 * 0.2 = 0.0204. The statistical part and the "nan" source add nothing
  // off the diagonal, and "rank1" would have added 0.25 had it been taken as fixed.
  EXPECT_NEAR(prob.fixed_covariance(0, 1), 0.1 * c * 0.2, 1e-15);
  ASSERT_EQ(prob.gvm_systematics.size(), 1u);
  EXPECT_EQ(prob.theta_ranges[0].start, 1u);
  EXPECT_EQ(prob.theta_ranges[0].end, 2u);
  // Index 0 is mu, index 1 the single theta of "rank1" (the range end is exclusive), and index 2
  // the last parameter of that source. The bounds below follow the same order.
  EXPECT_EQ(prob.n_params, 3u);
  const auto bounds = gvm_parameter_bounds(prob);
  EXPECT_EQ(bounds[1], (inference::Bound{-50.0, 50.0}));
  EXPECT_EQ(bounds[2], (inference::Bound{-13.815510557964274, 13.815510557964274}));
  EXPECT_EQ(bounds[0], prob.mu_bounds);

  // A singular positive semidefinite statistical covariance is inverted by
  // the eigen path; the closed form still answers.
  auto singular = combine_measurements(
      make_spec({1.0, 2.0}, {{1.0, 1.0}, {1.0, 1.0}}, {SystematicSource{"s", {0.5, 0.5}, identity_rows(2), 0.0, 0.0}}),
      0.68, CombinationSolver::Auto);
  // The systematic adds 0.25 to the diagonal, and by symmetry both weights are one half.
  ASSERT_TRUE(singular);
  EXPECT_NEAR(singular->mu_hat, 1.5, 1e-12);
}

// A zero matrix passes as positive semidefinite, but its pseudo-inverse is zero too, so the sum of
// the weights is 0. The division by it must be refused, or mu would be NaN.
TEST(Problem, NonPositiveDenominatorIsAComputationError) {
  auto r = combine_measurements(make_spec({1.0, 2.0}, {{0.0, 0.0}, {0.0, 0.0}}), 0.68, CombinationSolver::Auto);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Computation error: invalid combination denominator from total covariance: 0");
}

}  // namespace
}  // namespace qx::combination
