/*
 * Lays out legend entries as a box of columns and rows, then draws the box and its rows. Measuring
 * and drawing are separate: layout_for cuts the labels and computes the sizes, and draw_rows only
 * reads the result. draw_legend does both for one column in the plot's corner, while fit_legend
 * searches for a layout that the caller later passes to draw_legend_at. A layout belongs to the
 * entries it was made from, because labels and entries are matched by index.
 */
#include "viz_render/layout/legend.hpp"

#include <algorithm>
#include <cmath>

namespace qx::viz_render {

namespace {

LegendLayout layout_for(const TextMeasurer& measurer, const std::vector<LegendEntry>& entries, double font_size,
                        std::size_t columns, double label_room) {
  LegendLayout out;
  out.font_size = font_size;
  out.columns = std::max<std::size_t>(1, std::min(columns, entries.size()));
  // Rounds up: 7 entries in 3 columns need 3 rows. No entries give one column and no rows.
  out.rows = (entries.size() + out.columns - 1) / out.columns;
  const double ls = 0.85 * font_size;
  double widest = 0.0;
  for (const LegendEntry& e : entries) {
    out.labels.push_back(fit_text(measurer, FontFace::Regular, e.label, ls, label_room));
    widest = std::max(widest, measurer.text_width(FontFace::Regular, out.labels.back(), ls).width);
  }
  // The 32 is 6 before the swatch, 14 for the swatch, 6 to the label and 6 after it; draw_rows
  // uses the same distances.
  out.column_width = widest + 32.0;
  out.width = static_cast<double>(out.columns) * out.column_width;
  // The 12 is 6 above and 6 below the rows: four rows at size 10 make 4 * 14 + 12 = 68.
  out.height = static_cast<double>(out.rows) * (font_size + 4.0) + 12.0;
  return out;
}

void draw_rows(SvgCanvas& canvas, const LegendLayout& layout, const std::vector<LegendEntry>& entries, double x,
               double y) {
  const double font_size = layout.font_size;
  const double ls = 0.85 * font_size;
  const double g = font_size + 4.0;
  const double sh = font_size - 2.0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Fills column by column: with 3 rows, entry 5 goes to column 1, row 2.
    const std::size_t column = layout.rows == 0 ? 0 : k / layout.rows;
    const std::size_t row = layout.rows == 0 ? k : k % layout.rows;
    const double sx = x + static_cast<double>(column) * layout.column_width + 6.0;
    const double cy = y + 6.0 + (static_cast<double>(row) + 0.5) * g;
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, swatch::Fill>) {
            canvas.add_rect(sx, cy - sh / 2.0, 14.0, sh, ShapeStyle{s.color, std::nullopt, 1.0, 1.0});
          } else if constexpr (std::is_same_v<S, swatch::Line>) {
            canvas.add_line(sx, cy, sx + 14.0, cy, StrokeStyle{s.dash, s.color, 1.5});
          } else if constexpr (std::is_same_v<S, swatch::Marker>) {
            // The radius stops growing at 3, reached at font size 10; at size 7 it is 2.1.
            canvas.add_circle(sx + 7.0, cy, MarkerStyle{s.color, std::min(3.0, 0.3 * font_size), false, true});
          } else {
            // The last branch takes whatever the tests above did not, now only Hatch; a new swatch
            // type needs its own branch. The index keeps pattern ids distinct within one legend.
            canvas.add_hatch_pattern(sx, cy - sh / 2.0, 14.0, sh, "legend_hatch_" + std::to_string(k), s.color, 4.0);
          }
        },
        entries[k].swatch);
    canvas.add_text(sx + 20.0, cy, layout.labels[k],
                    TextStyle{ls, kBlack, TextAnchor::Start, TextBaseline::Central, false, false, {}});
  }
}

ShapeStyle box_style(bool framed) {
  ShapeStyle box{Color{255, 255, 255, 0.9}, std::nullopt, 1.0, 1.0};
  if (framed) {
    box.stroke = rgb(200, 200, 200);
    box.stroke_width = 0.5;
  }
  return box;
}

}  // namespace

void draw_legend(SvgCanvas& canvas, const PlotRect& rect, const std::vector<LegendEntry>& entries, double font_size,
                 bool framed) {
  if (entries.empty()) return;
  // A label is cut to leave the legend at most half the plot's width.
  const double room = std::max(0.5 * rect.width - 32.0, 40.0);
  const LegendLayout layout = layout_for(canvas.measurer(), entries, font_size, 1, room);
  draw_legend_at(canvas, layout, entries, rect.x + rect.width - layout.width - 5.0, rect.y + 5.0, framed);
}

// Tries seven sizes from full to 0.7 (1, 0.95, 0.9 and so on) and, at each, one column upwards,
// returning the first layout that fits. Labels are cut before the test, so a larger size with cut
// labels wins over a smaller one that would show them whole.
LegendLayout fit_legend(const TextMeasurer& measurer, const std::vector<LegendEntry>& entries, double font_size,
                        double max_width, double max_height, std::size_t max_columns) {
  std::optional<LegendLayout> closest;
  double closest_excess = 0.0;
  for (int step = 0; step <= 6; ++step) {
    const double size = font_size * (1.0 - (1.0 - kLegendSmallestScale) * step / 6.0);
    for (std::size_t columns = 1; columns <= std::max<std::size_t>(max_columns, 1); ++columns) {
      // More columns than entries would only repeat the layout already tried.
      if (columns > 1 && columns > entries.size()) break;
      const double room = std::max(max_width / static_cast<double>(columns) - 32.0, 30.0);
      LegendLayout layout = layout_for(measurer, entries, size, columns, room);
      if (layout.width <= max_width && layout.height <= max_height) return layout;
      if (step == 6) {
        // The worse of the two overruns counts: 330 of 300 in width and 90 of 100 in height give
        // 1.1. On a tie the earlier layout, with fewer columns, stays.
        const double excess = std::max(layout.width / max_width, layout.height / max_height);
        if (!closest || excess < closest_excess) {
          closest_excess = excess;
          closest = std::move(layout);
        }
      }
    }
  }
  if (!closest) closest = layout_for(measurer, entries, font_size * kLegendSmallestScale, 1, 30.0);
  closest->fits = false;
  return *closest;
}

void draw_legend_at(SvgCanvas& canvas, const LegendLayout& layout, const std::vector<LegendEntry>& entries, double x,
                    double y, bool framed) {
  if (entries.empty()) return;
  // The box goes first, since later shapes cover earlier ones.
  canvas.add_rect(x, y, layout.width, layout.height, box_style(framed));
  draw_rows(canvas, layout, entries, x, y);
}

}  // namespace qx::viz_render
