// Data errors of a count: the two sides of the Garwood 68 % Poisson interval
// for a whole count, the square root of the count otherwise.
#pragma once

#include <cstdint>

namespace qx::viz {

struct CountErrors {
  double lo = 0.0;        // distance below the count
  double hi = 0.0;        // distance above the count
  bool integral = false;  // the Garwood branch was taken
};

// For a whole count n (finite, >= 0, within 1e-9 of an integer, below 2^64):
// lo = n - 0.5 Q(0.158655; 2n) (0 for n = 0), hi = 0.5 Q(0.841345; 2n + 2) - n,
// Q being the chi-square quantile. Any other value takes the square-root
// branch: both errors sqrt(y) for a positive finite y, else NaN. Counts of
// 2^64 or more take the square-root branch as well: their Garwood limits
// would need n + 1 beyond the 64-bit range, and at that size the interval
// equals sqrt(n) to far below double precision.
CountErrors count_errors(double y);

// The Garwood limits of a whole count: (lower limit, upper limit).
struct GarwoodLimits {
  double lower = 0.0;
  double upper = 0.0;
};
GarwoodLimits garwood_limits(std::uint64_t n);

}  // namespace qx::viz
