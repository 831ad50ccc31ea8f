// Two-sided marginal normal bands mean -/+ z sd over a series of means and
// covariances, sd the square root of the matching diagonal entry. A variance
// in (-1e-12, 0) counts as 0; a lower one, or any non-finite value, fails.
// Errors are CoreError::Validation carrying the band's own message.
#pragma once

#include "core/error.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

struct NormalBands {
  VectorSeries mean;
  VectorSeries lo;
  VectorSeries hi;
};

// Bands of the components of `means` (T x dim) with covariances `covs`.
core::CoreResult<NormalBands> kalman_state_bands(const VectorSeries& means, const MatrixSeries& covs, double z);

// Bands of the observation H m with covariance H P H' + R of each state mean
// m and covariance P.
core::CoreResult<NormalBands> kalman_observation_bands(const KalmanModel& model, const VectorSeries& means,
                                                       const MatrixSeries& covs, double z);

}  // namespace qx::timeseries
