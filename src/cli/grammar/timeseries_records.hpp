// Records of the `timeseries` group: one field per option, in declaration
// order, filled from the grammar table in grammar/timeseries.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qx::cli::args {

// `timeseries kalman-filter`
struct TimeseriesKalmanFilter {
  std::filesystem::path input;
  // Empty when --output is not given, which sends the results to stdout.
  std::optional<std::filesystem::path> output;
};

// `timeseries kalman-smooth`
struct TimeseriesKalmanSmooth {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
};

// `timeseries kalman-em`
struct TimeseriesKalmanEm {
  std::filesystem::path input;
  // The 0 here is only a starting value; the default a user sees is 50 and is set in the grammar.
  // The same holds for tol and min_diag.
  std::uint64_t max_iter = 0;
  double tol = 0.0;
  // True here as in the grammar, so a record built by hand in code also updates Q and R.
  bool estimate_q = true;
  bool estimate_r = true;
  bool estimate_f = false;
  bool estimate_h = false;
  double min_diag = 0.0;
  std::optional<std::filesystem::path> output;
};

// `timeseries kalman-fit`
struct TimeseriesKalmanFit {
  std::filesystem::path input;
  std::uint64_t max_iter = 0;
  double tol = 0.0;
  bool estimate_q = true;
  bool estimate_r = true;
  bool estimate_f = false;
  bool estimate_h = false;
  double min_diag = 0.0;
  // Zero is a real setting and means that no forecast is made.
  std::uint64_t forecast_steps = 0;
  bool no_smooth = false;
  std::optional<std::filesystem::path> output;
};

// `timeseries kalman-viz`
struct TimeseriesKalmanViz {
  std::filesystem::path input;
  std::uint64_t max_iter = 0;
  double tol = 0.0;
  bool estimate_q = true;
  bool estimate_r = true;
  bool estimate_f = false;
  bool estimate_h = false;
  double min_diag = 0.0;
  // Grammar default 0.95. A record built without the grammar holds 0.0, a band of no width, so set
  // it explicitly.
  double level = 0.0;
  std::uint64_t forecast_steps = 0;
  std::optional<std::filesystem::path> output;
};

// `timeseries kalman-forecast`
struct TimeseriesKalmanForecast {
  std::filesystem::path input;
  std::uint64_t steps = 0;
  // No value means that no prediction intervals were asked for.
  std::optional<double> alpha;
  std::optional<std::filesystem::path> output;
};

// `timeseries kalman-simulate`
struct TimeseriesKalmanSimulate {
  std::filesystem::path input;
  // The option is required, so this 0 has no matching default in the grammar.
  std::uint64_t t_max = 0;
  std::uint64_t seed = 0;
  std::optional<std::filesystem::path> output;
};

// `timeseries garch11-fit`
struct TimeseriesGarch11Fit {
  std::filesystem::path input;
  std::uint64_t max_iter = 0;
  double tol = 0.0;
  // Upper limit for the sum of alpha and beta, not for either one alone.
  double alpha_beta_max = 0.0;
  double min_var = 0.0;
  std::optional<std::filesystem::path> output;
};

// `timeseries sv-logchi2-fit`
struct TimeseriesSvLogchi2Fit {
  std::filesystem::path input;
  std::uint64_t max_iter = 0;
  double tol = 0.0;
  // Added to y^2 before the log is taken, so it is in squared units of the series.
  double log_eps = 0.0;
  std::optional<std::filesystem::path> output;
};

}  // namespace qx::cli::args
