/*
 * Formats a number for a plot, dropping the minus sign when the text has no digit from 1 to 9:
 * -0.004 with 2 decimals gives "0.00".
 */
#include "viz_render/plot_number.hpp"

#include <cmath>
#include <limits>

#include "core/number_text.hpp"

namespace qx::viz_render {

std::string plot_number(double value, int decimals) {
  if (std::fabs(value) >= kExponentFrom && std::fabs(value) <= std::numeric_limits<double>::max()) {
    return core::format_debug(value);
  }
  std::string text = core::format_fixed(value, decimals);
  if (!text.empty() && text.front() == '-' && text.find_first_of("123456789") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace qx::viz_render
