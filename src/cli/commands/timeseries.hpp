// Handlers of the timeseries group: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/timeseries_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_timeseries_kalman_filter(const args::TimeseriesKalmanFilter& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_smooth(const args::TimeseriesKalmanSmooth& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_em(const args::TimeseriesKalmanEm& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_fit(const args::TimeseriesKalmanFit& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_viz(const args::TimeseriesKalmanViz& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_forecast(const args::TimeseriesKalmanForecast& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_simulate(const args::TimeseriesKalmanSimulate& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_garch11_fit(const args::TimeseriesGarch11Fit& args, const BundleDir& bundle);
HandlerResult cmd_timeseries_sv_logchi2_fit(const args::TimeseriesSvLogchi2Fit& args, const BundleDir& bundle);

}  // namespace qx::cli::commands
