// Records of the `timeseries` group. The subcommands stand in the tree by name;
// their options are declared with the group's own grammar (grammar/timeseries.cpp)
// and each record gains one field per option there.
#pragma once

#include <variant>

namespace qx::cli::args {

struct TimeseriesKalmanFilter {};  // `timeseries kalman-filter`
struct TimeseriesKalmanSmooth {};  // `timeseries kalman-smooth`
struct TimeseriesKalmanEm {};  // `timeseries kalman-em`
struct TimeseriesKalmanFit {};  // `timeseries kalman-fit`
struct TimeseriesKalmanViz {};  // `timeseries kalman-viz`
struct TimeseriesKalmanForecast {};  // `timeseries kalman-forecast`
struct TimeseriesKalmanSimulate {};  // `timeseries kalman-simulate`
struct TimeseriesGarch11Fit {};  // `timeseries garch11-fit`
struct TimeseriesSvLogchi2Fit {};  // `timeseries sv-logchi2-fit`

using TimeseriesCommands = std::variant<TimeseriesKalmanFilter, TimeseriesKalmanSmooth, TimeseriesKalmanEm, TimeseriesKalmanFit, TimeseriesKalmanViz, TimeseriesKalmanForecast, TimeseriesKalmanSimulate, TimeseriesGarch11Fit, TimeseriesSvLogchi2Fit>;

}  // namespace qx::cli::args
