// The parameter rules the time-series checks share. Internal to the
// time-series sources.
#pragma once

#include <cmath>

namespace qx::timeseries::detail {

// Strictly positive and not infinite: zero of either sign, negative values,
// NaN and infinities fail; positive subnormals pass.
inline bool finite_positive(double x) { return x > 0.0 && std::isfinite(x); }

}  // namespace qx::timeseries::detail
