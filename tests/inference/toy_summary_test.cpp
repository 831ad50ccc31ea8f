// Toy-study statistics: the tally of a batch (failures by kind, pulls of
// converged toys only), nearest-rank quantiles, population moments and the
// guardrail messages.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "inference/toy_summary.hpp"

namespace qx::inference {
namespace {

// The second parameter sits at 5.0 with uncertainty 0, so a toy made here can give a pull for the
// first parameter only.
FitResult fit(double mu, double sigma, double nll, bool converged) {
  FitResult r;
  r.parameters = {mu, 5.0};
  r.uncertainties = {sigma, 0.0};
  r.nll = nll;
  r.converged = converged;
  return r;
}

TEST(ToySummary, TallyKeepsToyOrderAndCountsFailuresByKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<CoreResult<FitResult>> results;
  results.push_back(fit(1.5, 0.5, -10.0, true));
  results.push_back(core::fail(core::CoreError::validation("bad toy")));
  results.push_back(fit(nan, 0.5, nan, false));
  results.push_back(core::fail(core::CoreError::computation("diverged")));
  results.push_back(fit(0.0, 0.5, -12.0, true));
  results.push_back(fit(2.0, 0.0, -11.0, true));  // no pull: sigma 0
  const std::vector<double> generation{1.0, 5.0};
  // A pull is (estimate - generation value) / uncertainty of a converged toy: (1.5 - 1) / 0.5 = 1
  // for toy 0 and (0 - 1) / 0.5 = -2 for toy 4.
  const ToyTally t = tally_toy_fits(results, 0, generation);
  EXPECT_EQ(t.n_converged, 3u);
  EXPECT_EQ(t.n_nonconverged, 1u);
  EXPECT_EQ(t.n_validation_error, 1u);
  EXPECT_EQ(t.n_computation_error, 1u);
  EXPECT_EQ(t.n_error(), 2u);
  // Failed toys keep their slot, so index i of the per-toy vectors is still toy i of the batch.
  ASSERT_EQ(t.converged.size(), 6u);
  EXPECT_EQ(t.converged[2], false);
  EXPECT_FALSE(t.converged[1]);
  EXPECT_FALSE(t.poi_hat[2]);  // NaN estimate is absent
  EXPECT_FALSE(t.nll[2]);
  EXPECT_EQ(t.poi_sigma[5], 0.0);
  EXPECT_EQ(t.pulls[0], (std::vector<double>{1.0, -2.0}));
  EXPECT_TRUE(t.pulls[1].empty());  // uncertainty 0 everywhere
}

TEST(ToySummary, QuantilesMomentsAndGuardrails) {
  EXPECT_EQ(sorted_quantile_nearest(std::vector<double>{4.0}, 0.84), 4.0);
  // Two values a < b: q16 is a, q50 (index round(0.5) = 1) and q84 are b.
  const auto two = summarize_estimates(std::vector<double>{2.0, 1.0});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->q16, 1.0);
  EXPECT_EQ(two->q50, 2.0);
  EXPECT_EQ(two->q84, 2.0);
  // Population form, dividing by n: 1 and 2 both lie 0.5 from their mean 1.5, which gives 0.5,
  // where n - 1 would give 0.71.
  EXPECT_EQ(two->moments.std, 0.5);
  EXPECT_EQ(summarize_estimates(std::vector<double>{3.0})->moments.std, 0.0);
  EXPECT_FALSE(summarize_estimates(std::vector<double>{}));
  const auto pulls = summarize_pulls(std::vector<double>{-2.0, -0.5, 0.5, 1.0, 3.0});
  ASSERT_TRUE(pulls);
  // The limits are strict: of the five pulls -0.5 and 0.5 are below 1 (2/5), and 1.0 joins them
  // below 2 (3/5) while -2.0 stays out.
  EXPECT_EQ(pulls->frac_abs_lt_1, 0.4);
  EXPECT_EQ(pulls->frac_abs_lt_2, 0.6);

  ToyTally t;
  t.n_nonconverged = 1;
  ToyGuardrails g;
  g.require_all_converged = true;
  g.max_abs_poi_pull_mean = 0.5;
  // A pull limit with no pull moments to test counts as a violation, not as a pass.
  EXPECT_EQ(evaluate_toy_guardrails(g, t, std::nullopt),
            (std::vector<std::string>{
                "require_all_converged violated (n_validation_error=0, n_computation_error=0, n_nonconverged=1)",
                "POI pull summary is unavailable (no converged toys with finite uncertainties)"}));
  g.require_all_converged = false;
  g.poi_pull_std_range = std::pair{0.9, 1.1};
  // Each violated limit adds its own message, and the toy that did not converge adds none once
  // require_all_converged is off.
  EXPECT_EQ(evaluate_toy_guardrails(g, t, Moments{-0.75, 2.0}),
            (std::vector<std::string>{"abs(mean pull(POI)) too large: |-0.75| > 0.5",
                                      "std(pull(POI)) out of range: 2 not in [0.9, 1.1]"}));
  EXPECT_TRUE(evaluate_toy_guardrails(g, t, Moments{0.1, 1.0}).empty());
  // With no limits set, missing pull moments are not a violation.
  EXPECT_TRUE(evaluate_toy_guardrails(ToyGuardrails{}, t, std::nullopt).empty());
}

}  // namespace
}  // namespace qx::inference
