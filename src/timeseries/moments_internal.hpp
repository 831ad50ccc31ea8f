// Sample moments the time-series sources share. Internal to them.
#pragma once

#include <span>

namespace qx::timeseries::detail {

// The mean of a non-empty list.
inline double mean_of(std::span<const double> v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// Mean squared deviation from the mean (divisor n) of a non-empty list.
inline double population_variance(std::span<const double> v) {
  const double m = mean_of(v);
  double s = 0.0;
  for (double x : v) s += (x - m) * (x - m);
  return s / static_cast<double>(v.size());
}

}  // namespace qx::timeseries::detail
