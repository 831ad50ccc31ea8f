// The normalised signal and background shapes of the first channel of a
// separation artifact as two outlined, translucent histograms, with the
// channel's separation value.
#include "core/number_text.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_separation(const viz::SeparationArtifact& artifact, const VizConfig& config) {
  if (artifact.channels.empty() || artifact.channels.front().signal_shape.empty()) {
    return placeholder_svg("No separation data");
  }
  const viz::SeparationChannelArtifact& ch = artifact.channels.front();
  const std::size_t n = ch.signal_shape.size();
  if (auto e = require_length("bin_edges", ch.bin_edges, n + 1)) return fail(std::move(*e));
  if (auto e = require_length("background_shape", ch.background_shape, n)) return fail(std::move(*e));
  const auto x_range = end_range(ch.bin_edges, {0.0, 1.0});
  if (!x_range) return placeholder_svg("No separation data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const Axis x = linear_scale_ticks(x_range->first, x_range->second, 6);
  const double ymax = finite_max(finite_max(0.0, ch.signal_shape), ch.background_shape);
  Axis y = linear_scale_ticks(0.0, 1.2 * ymax, 5);
  y.label = "Normalised";
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  const double zero = map_y(y, rect, 0.0);
  const auto histogram = [&](const std::vector<double>& shape, Color color) {
    const ShapeStyle style{with_alpha(color, 0.3), color, 1.0, 1.0};
    for (std::size_t k = 0; k < n; ++k) {
      const double x1 = map_x(x, rect, ch.bin_edges[k]);
      const double x2 = map_x(x, rect, ch.bin_edges[k + 1]);
      const double top = map_y(y, rect, shape[k]);
      if (!(finite(x1) && finite(x2) && finite(top))) continue;
      canvas.add_rect(x1, top, x2 - x1, zero - top, style);
    }
  };
  histogram(ch.signal_shape, config.colors.expected);
  histogram(ch.background_shape, config.colors.signal);
  canvas.pop_clip();

  canvas.add_text(rect.x + 5.0, rect.y + 14.0, ch.channel_name + ": sep = " + core::format_fixed(ch.separation, 4),
                  text_style(config.font.size, TextAnchor::Start, TextBaseline::Auto));
  draw_legend(canvas, rect,
              {{"Signal", swatch::Fill{config.colors.expected}}, {"Background", swatch::Fill{config.colors.signal}}},
              config.font.size, false);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
