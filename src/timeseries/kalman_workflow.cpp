// EM, filter, smoother, forecast and bands in the order the workflows run them.
#include "timeseries/kalman_workflow.hpp"

#include <utility>

namespace qx::timeseries {

namespace {

// Returning std::unexpected rather than a full result lets both workflows use this, whatever their
// value type.
std::unexpected<KalmanStepError> step_failure(std::string step, core::CoreError e) {
  return std::unexpected(KalmanStepError{std::move(step), std::move(e)});
}

}  // namespace

// Only EM sees `model`; every later step runs on the fitted one. A failure at any step discards
// the results already obtained, the EM fit included.
KalmanWorkflowResult<KalmanFitOutcome> kalman_fit_workflow(const KalmanModel& model, const ObservationRows& ys,
                                                           const KalmanFitOptions& options) {
  auto em = kalman_em(model, ys, options.em);
  if (!em) return step_failure("kalman_em", em.error());
  KalmanFitOutcome out{std::move(*em), std::nullopt, std::nullopt, std::nullopt};
  // Bound after the move, so it refers to the model inside `out`; a reference taken from `em`
  // earlier would see a moved-from value.
  const KalmanModel& fitted = out.em.model;
  if (options.smooth) {
    auto f = kalman_filter(fitted, ys);
    if (!f) return step_failure("kalman_filter", f.error());
    auto s = rts_smooth(fitted, *f);
    if (!s) return step_failure("rts_smoother", s.error());
    // Moved only now because the smoother reads the filter result.
    out.filter = std::move(*f);
    out.smoother = std::move(*s);
  }
  if (options.forecast_steps > 0) {
    // Declared outside the inner block so that `filter` still points to a live object when the
    // forecast runs. A filter run only for the forecast is not returned in `out.filter`.
    std::optional<KalmanFilterResult> own;
    // With smoothing on, its filter pass is reused instead of being run again.
    const KalmanFilterResult* filter = out.filter ? &*out.filter : nullptr;
    if (filter == nullptr) {
      auto f = kalman_filter(fitted, ys);
      if (!f) return step_failure("kalman_filter", f.error());
      own = std::move(*f);
      filter = &*own;
    }
    auto fc = kalman_forecast(fitted, *filter, options.forecast_steps);
    if (!fc) return step_failure("kalman_forecast", fc.error());
    out.forecast = std::move(*fc);
  }
  return out;
}

KalmanWorkflowResult<KalmanBandOutcome> kalman_band_workflow(const KalmanModel& model, const ObservationRows& ys,
                                                             const KalmanEmConfig& em_config, double z,
                                                             std::uint64_t forecast_steps) {
  auto em = kalman_em(model, ys, em_config);
  if (!em) return step_failure("kalman_em", em.error());
  // Refers into `em`, which must therefore stay in place until the final return moves it.
  const KalmanModel& fitted = em->model;
  auto f = kalman_filter(fitted, ys);
  if (!f) return step_failure("kalman_filter", f.error());
  auto s = rts_smooth(fitted, *f);
  if (!s) return step_failure("rts_smoother", s.error());
  // State bands need only means and covariances; the observation bands also take the fitted model
  // for its H and R.
  auto state = kalman_state_bands(s->smoothed_means, s->smoothed_covs, z);
  if (!state) return step_failure("", state.error());
  auto obs = kalman_observation_bands(fitted, s->smoothed_means, s->smoothed_covs, z);
  if (!obs) return step_failure("", obs.error());
  // Both stay empty when no forecast steps are asked for.
  std::optional<NormalBands> forecast_state;
  std::optional<NormalBands> forecast_obs;
  if (forecast_steps > 0) {
    auto fc = kalman_forecast(fitted, *f, forecast_steps);
    if (!fc) return step_failure("kalman_forecast", fc.error());
    auto fstate = kalman_state_bands(fc->state_means, fc->state_covs, z);
    if (!fstate) return step_failure("", fstate.error());
    // The observation forecast already holds H and R.
    auto fobs = kalman_state_bands(fc->obs_means, fc->obs_covs, z);
    if (!fobs) return step_failure("", fobs.error());
    forecast_state = std::move(*fstate);
    forecast_obs = std::move(*fobs);
  }
  return KalmanBandOutcome{
      std::move(*em),         std::move(*f), std::move(*state), std::move(*obs), std::move(forecast_state),
      std::move(forecast_obs)};
}

}  // namespace qx::timeseries
