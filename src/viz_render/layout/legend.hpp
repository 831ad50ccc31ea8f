// The shared legend: a white box in the top right corner inside a plot
// rectangle, one row per entry (swatch, then label), over whatever was drawn
// before it; or a box laid out to fit a given room (smaller type and more
// columns as the room asks) and drawn where the plot puts it.
#pragma once

#include <cstddef>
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

// How a legend is set to fit a room: the type size (labels at 0.85 of it,
// rows font_size + 4 apart), the entries in `columns` columns of `rows`
// rows (filled column by column), each column `column_width` wide (the
// widest label plus 32), the labels as drawn (cut to their column), and the
// box's size.
struct LegendLayout {
  double font_size = 10.0;
  std::size_t columns = 1;
  std::size_t rows = 0;
  double column_width = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::vector<std::string> labels;
  bool fits = true;  // whether the box fits the room asked for
};

// The type sizes a fitted legend may take: from font_size down to
// kLegendSmallestScale times it.
inline constexpr double kLegendSmallestScale = 0.7;

// The largest type, then the fewest columns (at most max_columns), whose
// box fits max_width x max_height; when none fits, the smallest type in the
// arrangement that comes closest (fits false).
LegendLayout fit_legend(const TextMeasurer& measurer, const std::vector<LegendEntry>& entries, double font_size,
                        double max_width, double max_height, std::size_t max_columns = 3);

// Draws a laid-out legend with its box's top left corner at (x, y).
void draw_legend_at(SvgCanvas& canvas, const LegendLayout& layout, const std::vector<LegendEntry>& entries, double x,
                    double y, bool framed);

}  // namespace qx::viz_render
