// The renderer's colour helpers over the configuration's Color: its text in
// SVG attributes, the named categorical palettes, and the blue-white-red map
// of the correlation matrix. All pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "viz/config/color.hpp"

namespace qx::viz_render {

using viz::Color;

// An opaque colour from its channels.
constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{r, g, b, 1.0}; }

// The colour's red, green and blue with the given alpha.
constexpr Color with_alpha(Color c, double alpha) { return Color{c.r, c.g, c.b, alpha}; }

inline constexpr Color kBlack = rgb(0, 0, 0);
inline constexpr Color kWhite = rgb(255, 255, 255);

// "#rrggbb" (lower-case) when the alpha is within 1e-6 of 1, else
// "rgba(r,g,b,a)" with the alpha to three decimals (a NaN alpha too).
std::string format_svg_color(Color c);
void append_svg_color(std::string& out, Color c);

// A colour text the renderer itself writes ("#2166ac"); must have a reading.
Color color_from_text(std::string_view text);

// The colours of a named palette, in order (names compared exactly):
// "tableau10", "atlas_wong", "cms_petroff6", or the default list for any
// other name. Never empty.
std::vector<Color> palette_colors(std::string_view name);

// The colour of a correlation-like value: white at 0, blue (#2166ac) at -1,
// red (#b2182b) at +1, values clamped to [-1, 1]. NaN gives white.
Color diverging_color(double value);

}  // namespace qx::viz_render
