// Forecasts and their intervals: propagation rules, the checks and their
// order, and agreement with statsmodels' predictions over further missing
// steps (tools/reference/timeseries/kalman_reference.json).
#include "timeseries/forecast.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "reference_data.hpp"

namespace qx::timeseries {
namespace {

// Checks forecasts made from the end of a filter run and the intervals built on them. Control runs
// from kalman_filter through kalman_forecast to kalman_forecast_intervals, each stage taking the
// previous one's result. kalman_forecast_core starts instead from a given last mean and
// covariance. Failure tests copy a good result and spoil one part, so that a single check is
// exercised at a time.
TEST(KalmanForecast, LocalLevelMeanStaysAndVarianceGrowsByQ) {
  const auto model = *KalmanModel::local_level(0.25, 2.0, 0, 1);
  auto f = kalman_filter(model, ObservationRows{{1.0}, {3.0}});
  auto fc = kalman_forecast(model, *f, 3);
  ASSERT_TRUE(fc);
  ASSERT_EQ(fc->state_means.size(), 3u);
  // The forecast starts from the filtered state at the last observation. Its variance p becomes p
  // + 0.25, p + 0.5 and p + 0.75 over the three steps, and each observation variance adds R = 2.
  const double m = f->filtered_means[1][0], p = f->filtered_covs[1](0, 0);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(fc->state_means[k][0], m);
    EXPECT_DOUBLE_EQ(fc->state_covs[k](0, 0), p + 0.25 * static_cast<double>(k + 1));
    EXPECT_EQ(fc->obs_covs[k](0, 0), fc->state_covs[k](0, 0) + 2.0);
  }
}

// Rounding can leave entries (i, j) and (j, i) of F P F' different in their last digits when F is
// full and unsymmetric. The comparisons are exact, so a tolerance cannot hide such a difference.
TEST(KalmanForecast, CovariancesAreExactlySymmetric) {
  const auto model = *KalmanModel::create(Matrix::from_rows({{0.3, 0.7, 0.1}, {-0.4, 0.9, 0.2}, {0.5, 0.1, 0.6}}),
                                          Matrix::identity(3), Matrix::from_rows({{1, 0.3, 0.7}, {0.2, 1, 0.1}}),
                                          Matrix::identity(2), {0, 0, 0}, Matrix::identity(3));
  auto fc = kalman_forecast_core(model, std::vector<double>{1, 2, 3},
                                 Matrix::from_rows({{1, 0.1, 0.3}, {0.1, 2, 0.7}, {0.3, 0.7, 3}}), 5);
  ASSERT_TRUE(fc);
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(fc->state_covs[k](i, j), fc->state_covs[k](j, i));
    }
    EXPECT_EQ(fc->obs_covs[k](0, 1), fc->obs_covs[k](1, 0));
  }
}

TEST(KalmanForecast, Failures) {
  const auto model = *KalmanModel::local_level(1, 1, 0, 1);
  auto f = *kalman_filter(model, ObservationRows{{1.0}});
  EXPECT_EQ(kalman_forecast(model, f, 0).error().to_string(), "Validation error: steps must be > 0");
  KalmanFilterResult empty;
  EXPECT_EQ(kalman_forecast(model, empty, 1).error().to_string(), "Validation error: filter result must be non-empty");
  KalmanFilterResult uneven = f;
  // One filtered mean now faces no covariance, which is a length mismatch and not an empty result.
  uneven.filtered_covs.resize(0);
  EXPECT_EQ(kalman_forecast(model, uneven, 1).error().to_string(),
            "Validation error: filter result has inconsistent lengths");
  // Differing predicted lists are not looked at.
  KalmanFilterResult no_predictions = f;
  no_predictions.predicted_means.resize(0);
  EXPECT_TRUE(kalman_forecast(model, no_predictions, 1));
  EXPECT_EQ(kalman_forecast_core(model, std::vector<double>{1, 2}, Matrix(1, 1, 1.0), 1).error().to_string(),
            "Validation error: m_last has wrong length");
  EXPECT_EQ(kalman_forecast_core(model, std::vector<double>{1}, Matrix(2, 2), 1).error().to_string(),
            "Validation error: p_last has wrong shape");
  // A step count whose lists cannot be held fails cleanly.
  EXPECT_EQ(kalman_forecast(model, f, UINT64_MAX).error().to_string(),
            "Validation error: steps is too large: cannot allocate 18446744073709551615 steps");
  // 2^50 steps fit in the counter, but even one double per step would take 2^53 bytes. This covers
  // a request that is too big to allocate, beside the largest possible count above.
  EXPECT_EQ(kalman_forecast(model, f, std::uint64_t{1} << 50).error().to_string(),
            "Validation error: steps is too large: cannot allocate 1125899906842624 steps");
}

TEST(KalmanForecastIntervals, QuantileAndChecks) {
  const auto model = *KalmanModel::local_level(1, 1, 0, 1);
  auto fc = *kalman_forecast(model, *kalman_filter(model, ObservationRows{{1.0}}), 2);
  auto iv = kalman_forecast_intervals(fc, 0.05);
  ASSERT_TRUE(iv);
  // z is the standard normal quantile at 1 - alpha / 2, here at 0.975, which leaves 2.5 percent in
  // each tail.
  EXPECT_NEAR(iv->z, 1.959963984540054, 1e-14);
  EXPECT_EQ(iv->alpha, 0.05);
  const double sd = std::sqrt(fc.obs_covs[1](0, 0));
  // Exact equality ties the bounds to the z and variance stored in the results, so a different
  // order of arithmetic may fail here in the last digit.
  EXPECT_EQ(iv->obs_lower[1][0], fc.obs_means[1][0] - sd * iv->z);
  EXPECT_EQ(iv->obs_upper[1][0], fc.obs_means[1][0] + sd * iv->z);

  // Both ends are excluded. NaN compares false with everything, so a test for alpha <= 0 or alpha
  // >= 1 alone would let it through.
  for (double alpha : {0.0, 1.0, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(kalman_forecast_intervals(fc, alpha).error().to_string(), "Validation error: alpha must be in (0, 1)");
  }
  // This alpha is inside (0, 1), but 1 - alpha / 2 rounds to exactly 1 in a double, where the
  // normal quantile is infinite.
  EXPECT_EQ(kalman_forecast_intervals(fc, 1e-300).error().to_string(), "Computation error: invalid z for alpha");
  EXPECT_EQ(kalman_forecast_intervals(KalmanForecastResult{}, 0.1).error().to_string(),
            "Validation error: forecast result must be non-empty");
  KalmanForecastResult uneven = fc;
  // The forecast has two steps, so one covariance is left for two means.
  uneven.obs_covs.resize(1);
  EXPECT_EQ(kalman_forecast_intervals(uneven, 0.1).error().to_string(),
            "Validation error: forecast result has inconsistent lengths");

  KalmanForecastResult zero = fc;
  // Zero variance is accepted, and the interval shrinks to the mean.
  zero.obs_covs.at(0)[0] = 0.0;
  auto flat = kalman_forecast_intervals(zero, 0.1);
  EXPECT_EQ(flat->obs_lower[0][0], zero.obs_means[0][0]);
  EXPECT_EQ(flat->obs_upper[0][0], zero.obs_means[0][0]);
  KalmanForecastResult negative = fc;
  // Even the tiniest negative variance is refused here, unlike in kalman_state_bands, which
  // tolerates -5e-13.
  negative.obs_covs.at(1)[0] = -1e-300;
  EXPECT_EQ(kalman_forecast_intervals(negative, 0.1).error().to_string(),
            "Computation error: forecast intervals failed: negative marginal variance");
}

TEST(KalmanForecastIntervals, ExplosiveForecastIsReportedByTheIntervals) {
  // Each step multiplies the variance by (1e10)^2 = 1e20. Starting near 1, it passes the double
  // limit of about 1.8e308 at around step 16, well within the 40 asked for.
  const auto model = *KalmanModel::ar1(1e10, 1, 1, 0, 1);
  auto fc = kalman_forecast(model, *kalman_filter(model, ObservationRows{{1.0}}), 40);
  ASSERT_TRUE(fc);
  // The forecast itself succeeds and carries the infinity along; the finiteness check belongs to
  // the intervals.
  EXPECT_TRUE(std::isinf(fc->obs_covs.back()(0, 0)));
  EXPECT_EQ(kalman_forecast_intervals(*fc, 0.05).error().to_string(),
            "Computation error: forecast intervals failed: non-finite mean/variance");
}

// Six steps ahead at alpha 0.05 against statsmodels' predictions of the same
// filter over six further missing steps; relative tolerance 1e-9.
TEST(KalmanReference, ForecastAgreesWithStatsmodels) {
  const auto ref = testing::load_reference("kalman_reference.json");
  for (const auto& c : ref["cases"]) {
    const std::string name = c["name"];
    const auto model = testing::model_of(c["model"]);
    auto f = kalman_filter(model, testing::rows_of(c["ys"]));
    // A failed ASSERT ends the whole test, so later cases are not run; the name says which case
    // stopped it.
    ASSERT_TRUE(f) << name;
    const auto& want = c["forecast"];
    auto fc = kalman_forecast(model, *f, want["steps"].get<std::uint64_t>());
    ASSERT_TRUE(fc) << name;
    testing::expect_series_near(fc->state_means, want["state_means"], 1e-9, name + " state_means");
    testing::expect_series_near(fc->state_covs, want["state_covs"], 1e-9, name + " state_covs");
    testing::expect_series_near(fc->obs_means, want["obs_means"], 1e-9, name + " obs_means");
    testing::expect_series_near(fc->obs_covs, want["obs_covs"], 1e-9, name + " obs_covs");
    auto iv = kalman_forecast_intervals(*fc, want["alpha"].get<double>());
    ASSERT_TRUE(iv) << name;
    // z scales the half-width of every bound, so it is held much tighter than the series, and a
    // mismatch in the bounds then points to the means or variances.
    EXPECT_NEAR(iv->z, want["z"].get<double>(), 1e-14);
    testing::expect_series_near(iv->obs_lower, want["obs_lower"], 1e-9, name + " obs_lower");
    testing::expect_series_near(iv->obs_upper, want["obs_upper"], 1e-9, name + " obs_upper");
  }
}

}  // namespace
}  // namespace qx::timeseries
