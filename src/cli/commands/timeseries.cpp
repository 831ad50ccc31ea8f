// Handlers of the timeseries group.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/timeseries.hpp"

namespace qx::cli::commands {

HandlerResult cmd_timeseries_kalman_filter(const args::TimeseriesKalmanFilter& options, const BundleDir& bundle) {
  return not_built("timeseries kalman-filter");
}

HandlerResult cmd_timeseries_kalman_smooth(const args::TimeseriesKalmanSmooth& options, const BundleDir& bundle) {
  return not_built("timeseries kalman-smooth");
}

HandlerResult cmd_timeseries_kalman_em(const args::TimeseriesKalmanEm& options, const BundleDir& bundle) {
  return not_built("timeseries kalman-em");
}

HandlerResult cmd_timeseries_kalman_fit(const args::TimeseriesKalmanFit& options, const BundleDir& bundle) {
  return not_built("timeseries kalman-fit");
}

HandlerResult cmd_timeseries_kalman_viz(const args::TimeseriesKalmanViz& options, const BundleDir& bundle) {
  return not_built("timeseries kalman-viz");
}

HandlerResult cmd_timeseries_kalman_forecast(const args::TimeseriesKalmanForecast& options, const BundleDir& bundle) {
  return not_built("timeseries kalman-forecast");
}

HandlerResult cmd_timeseries_kalman_simulate(const args::TimeseriesKalmanSimulate& options, const BundleDir& bundle) {
  return not_built("timeseries kalman-simulate");
}

HandlerResult cmd_timeseries_garch11_fit(const args::TimeseriesGarch11Fit& options, const BundleDir& bundle) {
  return not_built("timeseries garch11-fit");
}

HandlerResult cmd_timeseries_sv_logchi2_fit(const args::TimeseriesSvLogchi2Fit& options, const BundleDir& bundle) {
  return not_built("timeseries sv-logchi2-fit");
}

}  // namespace qx::cli::commands
