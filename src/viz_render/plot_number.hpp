// Numbers written on plots (tick numbers, cell values, annotations): fixed
// decimals, and a value that rounds to zero written without a sign, so no
// plot ever shows "-0.00" or "-0.0".
#pragma once

#include <string>

namespace qx::viz_render {

std::string plot_number(double value, int decimals);

}  // namespace qx::viz_render
