// Forecasting beyond the last observation: the state mean and covariance are
// propagated through the transition (P <- F P F' + Q, symmetrised) and mapped
// to the observation (H m, H P H' + R, symmetrised) for every step ahead; an
// interval operation turns the observation forecast into marginal two-sided
// normal intervals mean -/+ z sqrt(variance), z the 1 - alpha/2 quantile.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

// Entry k-1 of each list belongs to step k = 1 .. steps.
struct KalmanForecastResult {
  VectorSeries state_means;
  MatrixSeries state_covs;
  VectorSeries obs_means;
  MatrixSeries obs_covs;
};

struct KalmanForecastIntervals {
  VectorSeries obs_lower;
  VectorSeries obs_upper;
  double alpha = 0.0;
  double z = 0.0;
};

// Forecasts from the last filtered mean and covariance.
core::CoreResult<KalmanForecastResult> kalman_forecast(const KalmanModel& model, const KalmanFilterResult& filter,
                                                       std::uint64_t steps);
// Forecasts from an arbitrary start (m_last of length n_state, p_last n_state x n_state).
core::CoreResult<KalmanForecastResult> kalman_forecast_core(const KalmanModel& model, std::span<const double> m_last,
                                                            MatrixView p_last, std::uint64_t steps);
// Marginal intervals at level 1 - alpha, 0 < alpha < 1.
core::CoreResult<KalmanForecastIntervals> kalman_forecast_intervals(const KalmanForecastResult& forecast, double alpha);

// The standard normal quantile at 1 - alpha/2: -sqrt(2) erfc^-1(2 (1 - alpha/2));
// +inf when 1 - alpha/2 rounds to 1.
double upper_normal_quantile(double alpha);

}  // namespace qx::timeseries
