// The Rauch-Tung-Striebel fixed-interval smoother over a filter result:
// for every step the state mean and covariance given all T observations.
// The last step keeps the filtered moments bit for bit (not symmetrised);
// earlier covariances are symmetrised. Gains are formed by Cholesky solves
// with the predicted covariances, never by an explicit inverse.
#pragma once

#include "core/error.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

struct KalmanSmootherResult {
  VectorSeries smoothed_means;  // m(t|T), t = 0 .. T-1
  MatrixSeries smoothed_covs;   // P(t|T)
};

// The model must be the one the filter ran on (only its F is read).
core::CoreResult<KalmanSmootherResult> rts_smooth(const KalmanModel& model, const KalmanFilterResult& filter);

// The smoother gain J(t) = P(t|t) F' P(t+1|t)^-1 (n x n, row-major) of step
// t < T-1, by a Cholesky solve with entry t+1 of the predicted covariances.
// Fails with "RTS smoother failed: predicted covariance not SPD".
core::CoreResult<Matrix> smoother_gain(const KalmanModel& model, const KalmanFilterResult& filter, std::size_t t);

}  // namespace qx::timeseries
