#include "viz_render/layout/legend.hpp"

#include <algorithm>

namespace qx::viz_render {

void draw_legend(SvgCanvas& canvas, const PlotRect& rect, const std::vector<LegendEntry>& entries, double font_size,
                 bool framed) {
  if (entries.empty()) return;
  const double ls = 0.85 * font_size;
  // A label is cut to leave the legend at most half the plot's width.
  const double room = std::max(0.5 * rect.width - 32.0, 40.0);
  std::vector<std::string> labels;
  double widest = 0.0;
  for (const LegendEntry& e : entries) {
    labels.push_back(fit_text(canvas.measurer(), FontFace::Regular, e.label, ls, room));
    widest = std::max(widest, canvas.measurer().text_width(FontFace::Regular, labels.back(), ls).width);
  }
  const double g = font_size + 4.0;
  const double bw = widest + 32.0;
  const double bh = static_cast<double>(entries.size()) * g + 12.0;
  const double bx = rect.x + rect.width - bw - 5.0;
  ShapeStyle box{Color{255, 255, 255, 0.9}, std::nullopt, 1.0, 1.0};
  if (framed) {
    box.stroke = rgb(200, 200, 200);
    box.stroke_width = 0.5;
  }
  canvas.add_rect(bx, rect.y + 5.0, bw, bh, box);

  const double sx = bx + 6.0;
  const double sh = font_size - 2.0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const double cy = rect.y + 11.0 + (static_cast<double>(k) + 0.5) * g;
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, swatch::Fill>) {
            canvas.add_rect(sx, cy - sh / 2.0, 14.0, sh, ShapeStyle{s.color, std::nullopt, 1.0, 1.0});
          } else if constexpr (std::is_same_v<S, swatch::Line>) {
            canvas.add_line(sx, cy, sx + 14.0, cy, StrokeStyle{s.dash, s.color, 1.5});
          } else if constexpr (std::is_same_v<S, swatch::Marker>) {
            canvas.add_circle(sx + 7.0, cy, MarkerStyle{s.color, 3.0, false, true});
          } else {
            canvas.add_hatch_pattern(sx, cy - sh / 2.0, 14.0, sh, "legend_hatch_" + std::to_string(k), s.color, 4.0);
          }
        },
        entries[k].swatch);
    canvas.add_text(sx + 20.0, cy, labels[k],
                    TextStyle{ls, kBlack, TextAnchor::Start, TextBaseline::Central, false, false, {}});
  }
}

}  // namespace qx::viz_render
