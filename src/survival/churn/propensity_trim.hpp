// The one propensity-trimming rule of the churn analyses (survival uplift and
// the diagnostics' trimming counts): it reads the fitted propensity as
// fitted, before the clipping that only bounds a weight, so that a trim at or
// below the clip bound still trims.
#pragma once

namespace qx::survival::churn {

// A customer is trimmed when its propensity lies below `trim` or above
// 1 - trim; the bounds themselves are kept, and so is a NaN propensity.
inline bool propensity_below_trim(double e, double trim) { return e < trim; }
inline bool propensity_above_trim(double e, double trim) { return e > 1.0 - trim; }
inline bool propensity_trimmed(double e, double trim) {
  return propensity_below_trim(e, trim) || propensity_above_trim(e, trim);
}

}  // namespace qx::survival::churn
