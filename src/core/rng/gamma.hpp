// Gamma variates by the method of G. Marsaglia and W. W. Tsang, "A Simple
// Method for Generating Gamma Variables", ACM TOMS 26 (2000) 363: for shape
// a >= 1, d = a - 1/3 and c = 1 / sqrt(9 d); a standard normal x (ziggurat)
// gives v = (1 + c x)^3, kept when v > 0 and, with one open (0, 1) uniform u,
// u < 1 - 0.0331 x^4 or ln u < x^2 / 2 + d (1 - v + ln v); the variate is d v.
// A shape below 1 draws with shape a + 1 and multiplies by u^(1/a) for one
// more open uniform u.
#pragma once

#include "core/rng/chacha.hpp"

namespace qx::core::rng {

// One variate of the gamma distribution with the given shape and scale 1
// (mean `shape`). REQUIRES: shape > 0 and finite.
double standard_gamma(ChaCha12& rng, double shape) noexcept;

}  // namespace qx::core::rng
