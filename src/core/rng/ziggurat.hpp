// Standard normal and standard exponential variates by the 256-layer ziggurat
// method (G. Marsaglia and W. W. Tsang, "The Ziggurat Method for Generating
// Random Variables", J. Stat. Softw. 5(8), 2000, in the one-draw form of
// J. A. Doornik, "An Improved Ziggurat Method", 2005).
//
// Each attempt takes one 64-bit draw: its low 8 bits select the layer i and
// its top 52 bits give u, uniform in [-1, 1) for the normal and in (0, 1) for
// the exponential; x = u * X[i] is accepted when |x| < X[i+1]. Otherwise the
// base layer (i = 0) samples the tail beyond the right edge R, and any other
// layer makes the wedge test F[i+1] + (F[i] - F[i+1]) * U < f(x) with one
// further uniform [0, 1) draw U. Tails: the normal draws pairs of open (0, 1)
// uniforms a, b until -2 ln b >= (ln a / R)^2 and returns R - ln a / R with
// the sign of u; the exponential returns R - ln U with one uniform [0, 1).
#pragma once

#include "core/rng/chacha.hpp"

namespace qx::core::rng {

// Right edges of the two ziggurats (where their tails start).
inline constexpr double kNormalZigguratR = 3.654152885361009;
inline constexpr double kExponentialZigguratR = 7.69711747013105;

// One standard normal variate.
double standard_normal(ChaCha12& rng) noexcept;

// One standard exponential variate (rate 1).
double standard_exponential(ChaCha12& rng) noexcept;

}  // namespace qx::core::rng
