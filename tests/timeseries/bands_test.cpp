// Marginal normal bands of states and observations: the small negative
// variance allowance, the checks and their texts.
#include "timeseries/bands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::timeseries {
namespace {

// Checks the normal bands, mean plus or minus z standard deviations, for states and for
// observations. Two helpers build one-dimensional series from plain numbers, one entry per time
// step, and the band functions pair means and covariances by index. Failures are compared by
// payload text, which also pins down which check answers first.
VectorSeries means_of(std::initializer_list<double> values) {
  VectorSeries s(1);
  for (double v : values) s.push_back(std::span<const double>(&v, 1));
  return s;
}

MatrixSeries variances_of(std::initializer_list<double> values) {
  MatrixSeries s(1, 1);
  for (double v : values) s.push_back(MatrixView{&v, 1, 1});
  return s;
}

TEST(KalmanBands, StateBandsAndTheNegativeVarianceAllowance) {
  // The first band is 1 ± 1.5 * 2, from -2 to 4. The second variance, -5e-13, is within the
  // rounding allowance and counts as zero, so that band collapses onto its mean.
  auto b = kalman_state_bands(means_of({1.0, 2.0}), variances_of({4.0, -5e-13}), 1.5);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->lo[0][0], 1.0 - 1.5 * 2.0);
  EXPECT_EQ(b->hi[0][0], 1.0 + 1.5 * 2.0);
  EXPECT_EQ(b->lo[1][0], 2.0);
  EXPECT_EQ(b->hi[1][0], 2.0);
  EXPECT_EQ(b->mean, means_of({1.0, 2.0}));

  // The 2x2 series in the third case has no entries, so the length check answers before the shape
  // is considered. A variance of -1e-12 already falls outside the allowance that -5e-13 passes.
  const struct {
    core::CoreResult<NormalBands> r;
    const char* expected;
  } cases[] = {
      {kalman_state_bands(VectorSeries(1), MatrixSeries(1, 1), 1.0), "means must be non-empty"},
      {kalman_state_bands(means_of({1.0}), variances_of({1.0, 1.0}), 1.0), "means/covs length mismatch"},
      {kalman_state_bands(means_of({1.0}), MatrixSeries(2, 2), 1.0), "means/covs length mismatch"},
      {kalman_state_bands(means_of({1.0}), variances_of({-1e-12}), 1.0), "negative marginal variance in bands"},
      {kalman_state_bands(means_of({std::numeric_limits<double>::quiet_NaN()}), variances_of({1.0}), 1.0),
       "non-finite mean/variance in bands"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r) << c.expected;
    EXPECT_EQ(c.r.error().payload_text(), c.expected);
  }
  MatrixSeries wide(2, 2);
  // One entry matches the single mean, which gets the series past the length check and on to the
  // shape check.
  wide.resize(1);
  EXPECT_EQ(kalman_state_bands(means_of({1.0}), wide, 1.0).error().payload_text(), "covs must be T x dim x dim");
}

TEST(KalmanBands, ObservationBandsProjectThroughHAndR) {
  const auto model = *KalmanModel::create(Matrix::identity(2), Matrix::identity(2), Matrix::from_rows({{1, 2}}),
                                          Matrix(1, 1, 0.5), {0, 0}, Matrix::identity(2));
  VectorSeries m(2);
  m.push_back(std::vector<double>{1.0, 3.0});
  MatrixSeries p(2, 2);
  p.push_back(Matrix::from_rows({{1, 0.5}, {0.5, 2}}));
  auto b = kalman_observation_bands(model, m, p, 2.0);
  ASSERT_TRUE(b);
  // H m = 7; H P H' + R = 1 + 1 + 1 + 8 + 0.5 = 11.5.
  EXPECT_EQ(b->mean[0][0], 7.0);
  EXPECT_EQ(b->hi[0][0], 7.0 + 2.0 * std::sqrt(11.5));

  VectorSeries short_means(1);
  short_means.push_back(std::vector<double>{1.0});
  EXPECT_EQ(kalman_observation_bands(model, short_means, p, 1.0).error().payload_text(), "state mean has wrong dim");
  auto negative = model;
  // R is overwritten on a copy after create has run. The projected variance is then 11 - 20 = -9,
  // far beyond rounding.
  negative.R = Matrix(1, 1, -20.0);
  EXPECT_EQ(kalman_observation_bands(negative, m, p, 1.0).error().payload_text(),
            "negative obs marginal variance in bands");
}

}  // namespace
}  // namespace qx::timeseries
