// The two workflows over a state-space model that end in a fitted model: EM
// of the noise covariances, then the filter, the RTS smoother and forecasts
// of the fitted model (`kalman_fit_workflow`), or the smoothed and forecast
// normal bands of states and observations (`kalman_band_workflow`).
//
// A failure names the step that failed ("kalman_em", "kalman_filter",
// "rts_smoother", "kalman_forecast") with that step's error; a band that
// cannot be formed fails with no step and the band's own error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "timeseries/bands.hpp"
#include "timeseries/em.hpp"
#include "timeseries/forecast.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"
#include "timeseries/rts_smoother.hpp"

namespace qx::timeseries {

struct KalmanStepError {
  std::string step;  // empty for a band's own failure
  core::CoreError error;
};

template <class T>
using KalmanWorkflowResult = std::expected<T, KalmanStepError>;

struct KalmanFitOptions {
  KalmanEmConfig em;
  bool smooth = true;                // filter and smoother of the fitted model
  std::uint64_t forecast_steps = 0;  // 0: no forecast
};

struct KalmanFitOutcome {
  KalmanEmResult em;  // em.model is the fitted model
  // With `smooth`: the fitted model's filter and smoother.
  std::optional<KalmanFilterResult> filter;
  std::optional<KalmanSmootherResult> smoother;
  std::optional<KalmanForecastResult> forecast;
};

// EM from `model`; then, as asked, the filter and smoother and a forecast of
// `forecast_steps` steps from the last filtered state.
KalmanWorkflowResult<KalmanFitOutcome> kalman_fit_workflow(const KalmanModel& model, const ObservationRows& ys,
                                                           const KalmanFitOptions& options);

struct KalmanBandOutcome {
  KalmanEmResult em;          // em.model is the fitted model
  KalmanFilterResult filter;  // of the fitted model
  NormalBands state;          // smoothed states
  NormalBands observation;    // smoothed observations (H m, H P H' + R)
  // With forecast steps: bands of the forecast states and observations.
  std::optional<NormalBands> forecast_state;
  std::optional<NormalBands> forecast_observation;
};

// EM from `model`, then the filter and smoother of the fitted model and their
// bands at mean -/+ z sd, and a forecast of `forecast_steps` steps with its
// bands (0: none).
KalmanWorkflowResult<KalmanBandOutcome> kalman_band_workflow(const KalmanModel& model, const ObservationRows& ys,
                                                             const KalmanEmConfig& em, double z,
                                                             std::uint64_t forecast_steps);

}  // namespace qx::timeseries
