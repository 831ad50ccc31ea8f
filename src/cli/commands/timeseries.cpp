// Handlers of the timeseries group.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/timeseries.hpp"

namespace qx::cli::commands {

HandlerResult cmd_timeseries_kalman_filter(const args::TimeseriesKalmanFilter& args, const BundleDir& bundle) {
  return not_built("timeseries kalman-filter");
}

HandlerResult cmd_timeseries_kalman_smooth(const args::TimeseriesKalmanSmooth& args, const BundleDir& bundle) {
  return not_built("timeseries kalman-smooth");
}

HandlerResult cmd_timeseries_kalman_em(const args::TimeseriesKalmanEm& args, const BundleDir& bundle) {
  return not_built("timeseries kalman-em");
}

HandlerResult cmd_timeseries_kalman_fit(const args::TimeseriesKalmanFit& args, const BundleDir& bundle) {
  return not_built("timeseries kalman-fit");
}

HandlerResult cmd_timeseries_kalman_viz(const args::TimeseriesKalmanViz& args, const BundleDir& bundle) {
  return not_built("timeseries kalman-viz");
}

HandlerResult cmd_timeseries_kalman_forecast(const args::TimeseriesKalmanForecast& args, const BundleDir& bundle) {
  return not_built("timeseries kalman-forecast");
}

HandlerResult cmd_timeseries_kalman_simulate(const args::TimeseriesKalmanSimulate& args, const BundleDir& bundle) {
  return not_built("timeseries kalman-simulate");
}

HandlerResult cmd_timeseries_garch11_fit(const args::TimeseriesGarch11Fit& args, const BundleDir& bundle) {
  return not_built("timeseries garch11-fit");
}

HandlerResult cmd_timeseries_sv_logchi2_fit(const args::TimeseriesSvLogchi2Fit& args, const BundleDir& bundle) {
  return not_built("timeseries sv-logchi2-fit");
}

}  // namespace qx::cli::commands
