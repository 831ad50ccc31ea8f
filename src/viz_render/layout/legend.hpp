// The shared legend: a white box in the top right corner inside a plot
// rectangle, one row per entry (swatch, then label), over whatever was drawn
// before it.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "viz_render/canvas.hpp"
#include "viz_render/layout/axes.hpp"

namespace qx::viz_render {

namespace swatch {
struct Fill {
  Color color;
};
struct Line {
  Color color;
  std::optional<std::string> dash;
};
struct Marker {
  Color color;
};
struct Hatch {
  Color color;
};
}  // namespace swatch

using LegendSwatch = std::variant<swatch::Fill, swatch::Line, swatch::Marker, swatch::Hatch>;

struct LegendEntry {
  std::string label;
  LegendSwatch swatch;
};

// Draws nothing for no entries. Labels are set at 0.85 x font_size; rows
// are font_size + 4 apart; the box is as wide as the widest label plus 32.
// Hatch rows define the patterns "legend_hatch_<row>".
void draw_legend(SvgCanvas& canvas, const PlotRect& rect, const std::vector<LegendEntry>& entries, double font_size,
                 bool framed);

}  // namespace qx::viz_render
