// Grammar of the `timeseries` group: its subcommands in their order.
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/timeseries_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

CommandSpec build_timeseries_commands(CommandSpec group) {
  group.subcommands.push_back(Cmd<TimeseriesKalmanFilter>("kalman-filter", "").done());
  group.subcommands.push_back(Cmd<TimeseriesKalmanSmooth>("kalman-smooth", "").done());
  group.subcommands.push_back(Cmd<TimeseriesKalmanEm>("kalman-em", "").done());
  group.subcommands.push_back(Cmd<TimeseriesKalmanFit>("kalman-fit", "").done());
  group.subcommands.push_back(Cmd<TimeseriesKalmanViz>("kalman-viz", "").done());
  group.subcommands.push_back(Cmd<TimeseriesKalmanForecast>("kalman-forecast", "").done());
  group.subcommands.push_back(Cmd<TimeseriesKalmanSimulate>("kalman-simulate", "").done());
  group.subcommands.push_back(Cmd<TimeseriesGarch11Fit>("garch11-fit", "").done());
  group.subcommands.push_back(Cmd<TimeseriesSvLogchi2Fit>("sv-logchi2-fit", "").done());
  group.extract = &extract_group<TimeseriesCommands>;
  return group;
}

}  // namespace qx::cli::grammar
