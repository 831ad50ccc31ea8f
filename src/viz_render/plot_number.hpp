// Numbers written on plots (tick numbers, cell values, annotations): fixed
// decimals, and a value that rounds to zero written without a sign, so no
// plot ever shows "-0.00" or "-0.0". A finite value of magnitude 1e16 or
// more is written in its shortest exponent form ("1.7e308"), not as the
// hundreds of digits fixed decimals would take.
#pragma once

#include <string>

namespace qx::viz_render {

inline constexpr double kExponentFrom = 1e16;

std::string plot_number(double value, int decimals);

}  // namespace qx::viz_render
