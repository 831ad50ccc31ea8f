// The parameter rules the time-series checks share. Internal to the
// time-series sources.
#pragma once

#include <cmath>

namespace qx::timeseries::detail {

// Strictly positive and not infinite: zero of either sign, negative values,
// NaN and infinities fail; positive subnormals pass.
inline bool finite_positive(double x) { return x > 0.0 && std::isfinite(x); }

// Zero or positive and not infinite: negative values, NaN and infinities
// fail. An observation noise variance may be 0 (an exactly observed state).
inline bool finite_non_negative(double x) { return x >= 0.0 && std::isfinite(x); }

}  // namespace qx::timeseries::detail
