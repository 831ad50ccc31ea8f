// The result documents of the `timeseries` commands: the Kalman filter,
// smoother, EM fit, fit workflow, bands, forecast and simulation, and the
// GARCH(1,1) and stochastic-volatility fits. Each is pretty JSON text with
// its keys in ascending byte order, non-finite numbers as null and no line
// feed at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "timeseries/forecast.hpp"
#include "timeseries/garch.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/kalman_workflow.hpp"
#include "timeseries/rts_smoother.hpp"
#include "timeseries/simulate.hpp"
#include "timeseries/stochastic_volatility.hpp"

namespace qx::cli::documents {

// Predicted and filtered means and covariances with the log-likelihood.
std::string kalman_filter_json(const timeseries::KalmanFilterResult& filter);

// The filtered and smoothed means and covariances with the log-likelihood.
std::string kalman_smooth_json(const timeseries::KalmanFilterResult& filter,
                               const timeseries::KalmanSmootherResult& smoother);

// The fitted F, H, Q and R with the log-likelihood trace.
std::string kalman_em_json(const timeseries::KalmanEmResult& em);

// The EM summary, the fitted model, and the smoother and forecast (null
// when not run).
std::string kalman_fit_json(const timeseries::KalmanFitOutcome& fit);

// The inputs of the bands document besides the workflow's outcome.
struct KalmanVizRecord {
  double alpha = 0.0;
  double level = 0.0;
  double z = 0.0;
  std::vector<std::string> obs_labels;
  std::vector<std::string> state_labels;
  std::span<const std::vector<std::optional<double>>> ys;  // as read, missing values none
  std::uint64_t forecast_steps = 0;
};
// Smoothed (and forecast) bands of states and observations on their steps.
std::string kalman_viz_json(const timeseries::KalmanBandOutcome& bands, const KalmanVizRecord& record);

// The forecast, with its observation intervals when asked for.
std::string kalman_forecast_json(const timeseries::KalmanForecastResult& forecast,
                                 const std::optional<timeseries::KalmanForecastIntervals>& intervals);

// The simulated states and observations.
std::string kalman_simulation_json(const timeseries::KalmanSimulation& simulation);

// Parameters, conditional variance and sigma, and the optimiser's summary.
std::string garch11_fit_json(const timeseries::Garch11Fit& fit);

// Parameters, smoothed log-variance and sigma, and the optimiser's summary.
std::string sv_logchi2_fit_json(const timeseries::SvLogChi2Fit& fit);

}  // namespace qx::cli::documents
