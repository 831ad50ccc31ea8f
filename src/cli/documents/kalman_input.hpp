// The input documents of the `timeseries` commands. A Kalman input holds the
// observation series `ys` (rows of numbers, null marking a missing value)
// and at most one of nine model forms: the explicit six matrices or a named
// structural form with scalar parameters and defaults. The returns document
// holds one series of numbers. Reading checks shapes and JSON types only;
// the one-form rule and the value checks belong to the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::cli::documents {

// A matrix as a list of rows.
using JsonRows = std::vector<std::vector<double>>;

struct KalmanModelJson {
  JsonRows f, q, h, r;
  std::vector<double> m0;
  JsonRows p0;
};

struct KalmanLocalLevelJson {
  double q = 0.0, r = 0.0, m0 = 0.0, p0 = 1.0;
};

struct KalmanLocalLinearTrendJson {
  double q_level = 0.0, q_slope = 0.0, r = 0.0;
  double level0 = 0.0, slope0 = 0.0, p0_level = 1.0, p0_slope = 1.0;
};

struct KalmanAr1Json {
  double phi = 0.0, q = 0.0, r = 0.0, m0 = 0.0, p0 = 1.0;
};

struct KalmanArma11Json {
  double phi = 0.0, theta = 0.0, sigma2 = 0.0, r = 1e-12;
  double m0_x = 0.0, m0_eps = 0.0, p0_x = 1.0, p0_eps = 1.0;
};

struct KalmanLocalLevelSeasonalJson {
  std::uint64_t period = 0;
  double q_level = 0.0, q_season = 0.0, r = 0.0, level0 = 0.0, p0_level = 1.0, p0_season = 1.0;
};

struct KalmanLocalLinearTrendSeasonalJson {
  std::uint64_t period = 0;
  double q_level = 0.0, q_slope = 0.0, q_season = 0.0, r = 0.0;
  double level0 = 0.0, slope0 = 0.0, p0_level = 1.0, p0_slope = 1.0, p0_season = 1.0;
};

struct KalmanLocalLevelWeeklyJson {
  double q_level = 0.0, q_weekly = 0.0, r = 0.0, level0 = 0.0, p0_level = 1.0, p0_weekly = 1.0;
};

struct KalmanLocalLinearTrendWeeklyJson {
  double q_level = 0.0, q_slope = 0.0, q_weekly = 0.0, r = 0.0;
  double level0 = 0.0, slope0 = 0.0, p0_level = 1.0, p0_slope = 1.0, p0_weekly = 1.0;
};

struct KalmanInputJson {
  std::optional<KalmanModelJson> model;
  std::optional<KalmanLocalLevelJson> local_level;
  std::optional<KalmanLocalLinearTrendJson> local_linear_trend;
  std::optional<KalmanAr1Json> ar1;
  std::optional<KalmanArma11Json> arma11;
  std::optional<KalmanLocalLevelSeasonalJson> local_level_seasonal;
  std::optional<KalmanLocalLinearTrendSeasonalJson> local_linear_trend_seasonal;
  std::optional<KalmanLocalLevelWeeklyJson> local_level_weekly;
  std::optional<KalmanLocalLinearTrendWeeklyJson> local_linear_trend_weekly;
  std::vector<std::vector<std::optional<double>>> ys;

  // One whole document (object or array form) from the file's bytes;
  // nothing but whitespace may follow it. Errors are the JSON reader's.
  static core::CoreResult<KalmanInputJson> from_json(std::string_view bytes);
};

struct ReturnsInputJson {
  std::vector<double> returns;

  static core::CoreResult<ReturnsInputJson> from_json(std::string_view bytes);
};

}  // namespace qx::cli::documents
