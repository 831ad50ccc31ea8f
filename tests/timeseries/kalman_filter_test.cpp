// The Kalman filter and the RTS smoother: input checks, missing values, the
// numerical guards, and agreement with statsmodels' filter and smoother on
// six models (tools/reference/timeseries/kalman_reference.json).
#include "timeseries/kalman_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "reference_data.hpp"
#include "timeseries/rts_smoother.hpp"

namespace qx::timeseries {
namespace {

// A NaN in an observation row stands for a missing value. The filter accepts it and skips that
// component, while an infinity in the same place is refused as bad input.
const double kFilterNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The arguments are q, r, m0 and p0 in that order, so the noise variances and the prior variance
// are 1 and the prior mean is 0. The result is dereferenced unchecked, which holds only while
// these values pass local_level's checks.
KalmanModel unit_local_level() { return *KalmanModel::local_level(1, 1, 0, 1); }

// A success is turned into "ok" so that a test expecting a failure shows a readable mismatch and
// does not read the error of a successful result.
std::string error_text(const core::CoreResult<KalmanFilterResult>& r) { return r ? "ok" : r.error().to_string(); }

TEST(KalmanFilter, SingleObservationOfALocalLevel) {
  auto r = kalman_filter(unit_local_level(), ObservationRows{{1.0}});
  ASSERT_TRUE(r);
  // The prior is itself the prediction for step 0: F and Q are not applied before the first
  // observation. If they were, the predicted variance here would be 1 + 1 = 2.
  EXPECT_EQ(r->predicted_means[0][0], 0.0);
  EXPECT_EQ(r->predicted_covs[0](0, 0), 1.0);
  // S = 1 + 1 = 2 and the gain is 1/2, so the mean moves from 0 to 0.5 * 1 = 0.5 and the variance
  // falls to 1 - 0.5 * 1 = 0.5.
  EXPECT_DOUBLE_EQ(r->filtered_means[0][0], 0.5);
  EXPECT_DOUBLE_EQ(r->filtered_covs[0](0, 0), 0.5);
  // The three terms are v^2 / S = 1 / 2, the Gaussian constant for one observation, and log S =
  // log 2.
  const double expected = -0.5 * (0.5 + std::log(2 * std::numbers::pi) + std::log(2.0));
  EXPECT_NEAR(r->log_likelihood, expected, 1e-15);
  // statsmodels' value for the same step.
  EXPECT_NEAR(r->log_likelihood,
              testing::load_reference("kalman_reference.json")["single_step_local_level_llf"].get<double>(), 1e-14);
}

TEST(KalmanFilter, MissingStepsPredictOnly) {
  auto r = kalman_filter(unit_local_level(), ObservationRows{{1.0}, {kFilterNaN}});
  ASSERT_TRUE(r);
  // Step 1 starts from the filtered moments of step 0: F = 1 keeps the mean at 0.5, and the
  // variance becomes 0.5 + q = 1.5.
  EXPECT_DOUBLE_EQ(r->predicted_means[1][0], 0.5);
  EXPECT_DOUBLE_EQ(r->predicted_covs[1](0, 0), 1.5);
  // Without an observation there is no update, so the filtered moments must equal the predicted
  // ones bit for bit, hence EXPECT_EQ and no tolerance.
  EXPECT_EQ(r->filtered_means[1][0], r->predicted_means[1][0]);
  EXPECT_EQ(r->filtered_covs[1](0, 0), r->predicted_covs[1](0, 0));
  // The missing step adds no term, not even the 2 pi constant, so the sum equals that of the
  // one-row series exactly.
  EXPECT_EQ(r->log_likelihood, kalman_filter(unit_local_level(), ObservationRows{{1.0}})->log_likelihood);

  // All missing: zero log-likelihood and pure propagation of m0.
  auto ar = *KalmanModel::ar1(0.5, 1, 1, 8, 1);
  auto all = kalman_filter(ar, ObservationRows{{kFilterNaN}, {kFilterNaN}, {kFilterNaN}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->log_likelihood, 0.0);
  // Step 0 keeps m0 = 8, then phi = 0.5 halves the mean at each transition: 8, 4, 2. These values
  // are exact in binary, so no tolerance is needed.
  EXPECT_EQ(all->predicted_means.to_rows(), (std::vector<std::vector<double>>{{8}, {4}, {2}}));
  EXPECT_EQ(all->filtered_means, all->predicted_means);
  EXPECT_EQ(all->filtered_covs, all->predicted_covs);
}

TEST(KalmanFilter, PartlyMissingStepUsesTheObservedBlockOnly) {
  // Two observations of one state; only the second is seen.
  auto model = *KalmanModel::create(Matrix(1, 1, 1.0), Matrix(1, 1, 1.0), Matrix::from_rows({{1}, {2}}),
                                    Matrix::from_rows({{1, 0.5}, {0.5, 3}}), {0.0}, Matrix(1, 1, 1.0));
  auto r = kalman_filter(model, ObservationRows{{kFilterNaN, 3.0}});
  ASSERT_TRUE(r);
  // d = 1: S = 2 * 1 * 2 + 3 = 7, v = 3.
  const double expected = -0.5 * (9.0 / 7.0 + std::log(2 * std::numbers::pi) + std::log(7.0));
  // The 2 pi constant is counted once, for the one observed component. Counting both components of
  // the row would lower the log-likelihood by a further 0.5 * log(2 pi).
  EXPECT_NEAR(r->log_likelihood, expected, 1e-14);
  // The gain is P H' / S = 1 * 2 / 7, and times v = 3 it gives 6/7. The off-diagonal 0.5 of R
  // plays no part, because the other component is not seen.
  EXPECT_NEAR(r->filtered_means[0][0], 6.0 / 7.0, 1e-15);

  // The result has two layers: the outer one reports bad input, the inner one tests false when no
  // component is observed. Both must be checked before the selection is read.
  auto sel = select_observed(model, std::vector<double>{kFilterNaN, 3.0});
  ASSERT_TRUE(sel && *sel);
  EXPECT_EQ((*sel)->observed_indices, std::vector<std::size_t>{1});
  EXPECT_EQ((*sel)->r_obs, Matrix(1, 1, 3.0));
  EXPECT_EQ((*sel)->h_obs, Matrix(1, 1, 2.0));
  EXPECT_FALSE(*select_observed(model, std::vector<double>{kFilterNaN, kFilterNaN}));
}

TEST(KalmanFilter, SelectObservedPicksTheBlockOfR) {
  // The off-diagonal entries 0.1, 0.2 and 0.3 differ, so picking a wrong row or column of R shows
  // up in the comparison.
  Matrix r3 = Matrix::from_rows({{1, 0.1, 0.2}, {0.1, 2, 0.3}, {0.2, 0.3, 3}});
  auto model = *KalmanModel::create(Matrix(1, 1, 1.0), Matrix(1, 1, 1.0), Matrix::from_rows({{1}, {2}, {3}}), r3, {0.0},
                                    Matrix(1, 1, 1.0));
  auto sel = select_observed(model, std::vector<double>{1.0, kFilterNaN, 2.0});
  ASSERT_TRUE(sel && *sel);
  EXPECT_EQ((*sel)->observed_indices, (std::vector<std::size_t>{0, 2}));
  // Rows and columns 0 and 2 remain: the diagonal entries 1 and 3, with R(0, 2) = 0.2 between
  // them.
  EXPECT_EQ((*sel)->r_obs, Matrix::from_rows({{1, 0.2}, {0.2, 3}}));
  EXPECT_EQ((*sel)->y_obs, (Vector{1.0, 2.0}));
  // A direct call names the vector plain y. The same faults found through kalman_filter carry the
  // step index, as in y[1].
  EXPECT_EQ(select_observed(model, std::vector<double>{1.0}).error().to_string(),
            "Validation error: y has wrong length: expected 3, got 1");
  EXPECT_EQ(select_observed(model, std::vector<double>{1.0, -kInf, 2.0}).error().to_string(),
            "Validation error: y must be finite or NaN (NaN means missing)");
}

TEST(KalmanFilter, InputAndNumericalFailures) {
  const auto m = unit_local_level();
  // Row 0 is examined completely before row 1.
  ObservationRows inf_then_long;
  // This row has the right length but a bad value, and the next has a wrong length. Checking the
  // lengths of the whole series first would report y[1] instead of y[0].
  inf_then_long.push_back(std::vector<double>{kInf});
  inf_then_long.push_back(std::vector<double>{1, 2});
  // ObservationRows accepts rows of unequal length, so it is the filter that has to compare them
  // with the model's observation count. Here row 0 is valid and the error must name row 1.
  ObservationRows short_second;
  short_second.push_back(std::vector<double>{1});
  short_second.push_back(std::vector<double>{1, 2});
  EXPECT_EQ(error_text(kalman_filter(m, ObservationRows{})), "Validation error: ys must be non-empty");
  EXPECT_EQ(error_text(kalman_filter(m, inf_then_long)),
            "Validation error: y[0] must be finite or NaN (NaN means missing)");
  EXPECT_EQ(error_text(kalman_filter(m, short_second)), "Validation error: y[1] has wrong length: expected 1, got 2");
  // S overflows to +inf: the factorisation accepts the infinite pivot and the
  // diagonal guard refuses it.
  auto huge = *KalmanModel::local_level(1, 1e308, 0, 1e308);
  // S = p0 + r = 1e308 + 1e308 = 2e308, beyond the largest double of about 1.8e308.
  EXPECT_EQ(error_text(kalman_filter(huge, ObservationRows{{1.0}})),
            "Computation error: Kalman update failed: invalid Cholesky diagonal");
  // The prediction overflows to an infinite variance; 0 * inf then makes S NaN.
  auto nan_s = *KalmanModel::create(Matrix::from_rows({{1e200, 0}, {0, 1}}), Matrix::identity(2),
                                    Matrix::from_rows({{0, 1}}), Matrix(1, 1, 1.0), {0.0, 0.0}, Matrix::identity(2));
  // The missing first row lets step 0 pass without an update. The prediction for step 1 then
  // squares 1e200, giving an infinite variance for state 0, which H multiplies by 0 when it reads
  // state 1.
  EXPECT_EQ(error_text(kalman_filter(nan_s, ObservationRows{{kFilterNaN}, {1.0}})),
            "Computation error: Kalman update failed: innovation covariance not SPD");
  EXPECT_EQ(kalman_log_likelihood(m, ObservationRows{}).error().to_string(), "Validation error: ys must be non-empty");
}

TEST(KalmanSmoother, LastStepIsTheFilteredOneAndEarlierStepsAreSymmetric) {
  auto model = testing::model_of(testing::load_reference("kalman_reference.json")["cases"][5]["model"]);
  // The rows cover a full observation, one with the first component missing and one with the
  // second missing, so the smoother gets filtered moments from both kinds of partial update.
  auto f = kalman_filter(model, ObservationRows{{1.0, 2.0}, {kFilterNaN, 0.5}, {0.3, kFilterNaN}});
  ASSERT_TRUE(f);
  auto s = rts_smooth(model, *f);
  ASSERT_TRUE(s);
  // The backward pass starts from the last filtered moments and has nothing later to learn from,
  // so they are compared for exact equality.
  EXPECT_TRUE(
      std::equal(s->smoothed_means.back().begin(), s->smoothed_means.back().end(), f->filtered_means.back().begin()));
  EXPECT_EQ(s->smoothed_covs.matrix(2), f->filtered_covs.matrix(2));
  // Symmetry is required to the last bit, which rounding in matrix products does not give by
  // itself. Step 2 is left out because it was compared with the filtered covariance above.
  for (std::size_t t = 0; t < 2; ++t) EXPECT_EQ(s->smoothed_covs[t](0, 1), s->smoothed_covs[t](1, 0));

  // One step: the filtered moments exactly.
  auto f1 = kalman_filter(model, ObservationRows{{1.0, 2.0}});
  auto s1 = rts_smooth(model, *f1);
  EXPECT_EQ(s1->smoothed_means, f1->filtered_means);
  EXPECT_EQ(s1->smoothed_covs, f1->filtered_covs);
}

TEST(KalmanSmoother, LocalLevelGainFormula) {
  auto model = *KalmanModel::local_level(0.7, 1.3, 0, 2);
  auto f = kalman_filter(model, ObservationRows{{0.4}, {1.1}});
  auto s = rts_smooth(model, *f);
  // These are the filtered variance at step 0, the predicted variance at step 1 and the smoothed
  // variance at step 1, the three inputs of one backward step.
  const double p = f->filtered_covs[0](0, 0), pp = f->predicted_covs[1](0, 0), sp = s->smoothed_covs[1](0, 0);
  // With F = 1 the smoother gain is p / pp. Here p = 2 * 1.3 / 3.3, about 0.788, pp = p + 0.7,
  // about 1.488, and sp is about 0.694, so the smoothed variance is about 0.565, below the
  // filtered one.
  EXPECT_NEAR(s->smoothed_covs[0](0, 0), p + (p / pp) * (p / pp) * (sp - pp), 1e-15);
}

TEST(KalmanSmoother, Failures) {
  const auto model = unit_local_level();
  // A valid three-step result serves as the base. Each case damages one field of its own copy, so
  // the failures cannot mix.
  auto f = *kalman_filter(model, ObservationRows{{1.0}, {2.0}, {3.0}});
  KalmanFilterResult empty_means = f;
  empty_means.filtered_means = VectorSeries(1);
  EXPECT_EQ(rts_smooth(model, empty_means).error().to_string(), "Validation error: filter result must be non-empty");
  KalmanFilterResult short_covs = f;
  // Two covariances now stand beside three means, a mismatch that must be caught before the
  // backward pass indexes them.
  short_covs.filtered_covs.resize(2);
  EXPECT_EQ(rts_smooth(model, short_covs).error().to_string(),
            "Validation error: filter result has inconsistent lengths");
  // A zero predicted covariance after step 0 cannot be factorised; as entry 0 it is never factorised.
  KalmanFilterResult zero = f;
  // The state has one dimension, so element 0 of the matrix at step 2 is its whole predicted
  // variance. Smoothing step 1 needs to factorise it.
  zero.predicted_covs.at(2)[0] = 0.0;
  EXPECT_EQ(rts_smooth(model, zero).error().to_string(),
            "Computation error: RTS smoother failed: predicted covariance not SPD");
  KalmanFilterResult zero_first = f;
  // The backward step at t uses the prediction for t + 1, so with three steps only entries 1 and 2
  // are factorised and a zero in entry 0 does no harm.
  zero_first.predicted_covs.at(0)[0] = 0.0;
  EXPECT_TRUE(rts_smooth(model, zero_first));
}

// Filtered, predicted and smoothed moments and the log-likelihood against
// statsmodels 0.13.5 (conventional filter, known initialisation) on series of
// 200 steps with missing values; relative tolerance 1e-9.
TEST(KalmanReference, FilterAndSmootherAgreeWithStatsmodels) {
  const auto ref = testing::load_reference("kalman_reference.json");
  for (const auto& c : ref["cases"]) {
    const std::string name = c["name"];
    const auto model = testing::model_of(c["model"]);
    const auto ys = testing::rows_of(c["ys"]);
    auto f = kalman_filter(model, ys);
    ASSERT_TRUE(f) << name << ": " << f.error().to_string();
    // The log-likelihood is held to 1e-11, tighter than the moments, although it sums over the
    // whole series.
    EXPECT_TRUE(testing::close(f->log_likelihood, c["log_likelihood"].get<double>(), 1e-11)) << name;
    testing::expect_series_near(f->predicted_means, c["predicted_means"], 1e-9, name + " predicted_means");
    testing::expect_series_near(f->predicted_covs, c["predicted_covs"], 1e-9, name + " predicted_covs");
    testing::expect_series_near(f->filtered_means, c["filtered_means"], 1e-9, name + " filtered_means");
    testing::expect_series_near(f->filtered_covs, c["filtered_covs"], 1e-9, name + " filtered_covs");
    auto s = rts_smooth(model, *f);
    ASSERT_TRUE(s) << name;
    testing::expect_series_near(s->smoothed_means, c["smoothed_means"], 1e-9, name + " smoothed_means");
    testing::expect_series_near(s->smoothed_covs, c["smoothed_covs"], 1e-9, name + " smoothed_covs");
    auto ll = kalman_log_likelihood(model, ys);
    ASSERT_TRUE(ll);
    // The likelihood-only function must give the same double as the full filter. Adding the terms
    // in another order or form would break this even if the results agreed closely.
    EXPECT_EQ(*ll, f->log_likelihood) << name;
  }
}

}  // namespace
}  // namespace qx::timeseries
