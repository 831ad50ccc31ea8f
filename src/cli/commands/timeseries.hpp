// Handlers of the timeseries group: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/timeseries_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_timeseries_kalman_filter(const args::TimeseriesKalmanFilter& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_smooth(const args::TimeseriesKalmanSmooth& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_em(const args::TimeseriesKalmanEm& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_fit(const args::TimeseriesKalmanFit& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_viz(const args::TimeseriesKalmanViz& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_forecast(const args::TimeseriesKalmanForecast& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_kalman_simulate(const args::TimeseriesKalmanSimulate& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_garch11_fit(const args::TimeseriesGarch11Fit& options, const BundleDir& bundle);
HandlerResult cmd_timeseries_sv_logchi2_fit(const args::TimeseriesSvLogchi2Fit& options, const BundleDir& bundle);

}  // namespace qx::cli::commands
