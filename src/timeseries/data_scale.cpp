// The variance scale of an observed series.
#include "timeseries/data_scale.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "timeseries/moments_internal.hpp"

namespace qx::timeseries {

namespace {

// A row too short to hold component j reads as NaN, so the callers treat absent and missing values
// alike.
double value_at(const ObservationRows& ys, std::size_t t, std::size_t j) {
  const auto row = ys[t];
  return j < row.size() ? row[j] : std::numeric_limits<double>::quiet_NaN();
}

// Mean squared deviation from the mean; NaN for no values.
double variance_or_nan(const std::vector<double>& v) {
  return v.empty() ? std::numeric_limits<double>::quiet_NaN() : detail::population_variance(v);
}

double mean_square(const std::vector<double>& v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  double s = 0.0;
  for (double x : v) s += x * x;
  return s / static_cast<double>(v.size());
}

bool usable(double s) { return std::isfinite(s) && s > 0.0; }

double component_scale(const ObservationRows& ys, std::size_t j) {
  std::vector<double> values, steps;
  for (std::size_t t = 0; t < ys.size(); ++t) {
    const double y = value_at(ys, t, j);
    if (std::isnan(y)) continue;
    values.push_back(y);
    // A step needs two observed neighbours, and a gap is not bridged: 1, 3, NaN, 4, 9 gives the
    // steps 2 and 5, whose variance is 2.25.
    if (t > 0) {
      const double previous = value_at(ys, t - 1, j);
      if (!std::isnan(previous)) steps.push_back(y - previous);
    }
  }
  // The first usable candidate wins. 1, 2, 3 has equal steps (variance 0), so its value variance
  // 2/3 is taken; 5, 5, 5 has neither and falls back to its mean square 25.
  for (double s : {variance_or_nan(steps), variance_or_nan(values), mean_square(values)}) {
    if (usable(s)) return s;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double observation_variance_scale(const ObservationRows& ys, std::size_t n_obs) {
  double scale = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n_obs; ++j) {
    const double s = component_scale(ys, j);
    if (usable(s) && s < scale) scale = s;
  }
  // Still infinite when no component had a usable scale; 1 then leaves floors and logarithms well
  // defined.
  return std::isfinite(scale) ? scale : 1.0;
}

}  // namespace qx::timeseries
