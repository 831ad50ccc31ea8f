// The sample composition of the first channel of a pie artifact: filled
// polygons approximating the slices (fractions as given, not normalised),
// percentage labels on slices above 3 %, and the channel name as the title.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/number_text.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

// Segments of a slice's arc: one per 0.02 radians, at least 10. Sweeps that
// no share of a channel gives (fractions far above 1) are held to a bounded
// number of points.
constexpr double kMaxSegments = 10000.0;

}  // namespace

RenderResult<std::string> plot_pie(const viz::PieArtifact& artifact, const VizConfig& config) {
  if (artifact.channels.empty() || artifact.channels.front().slices.empty()) return placeholder_svg("No pie data");
  const viz::PieChannelArtifact& ch = artifact.channels.front();
  if (std::none_of(ch.slices.begin(), ch.slices.end(), [](const auto& s) { return finite(s.fraction); })) {
    return placeholder_svg("No pie data");
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());
  const double width = config.figure.width;
  const double height = config.figure.height;
  SvgCanvas canvas(std::move(*measurer), width, height);

  const double pw = width - 30.0;
  const double ph = height - 50.0;
  experiment_label_text(canvas, 15.0, 35.0, pw, ph, config);
  const double cx = 0.4 * pw + 15.0;
  const double cy = 0.5 * ph + 35.0;
  const double radius = 0.5 * std::fmin(0.7 * pw, ph) - 5.0;
  const std::vector<Color> palette = palette_colors(config.palette);
  const double label_size = 0.85 * config.font.tick_size;

  double a = -std::numbers::pi / 2.0;
  for (std::size_t i = 0; i < ch.slices.size(); ++i) {
    const viz::PieSlice& slice = ch.slices[i];
    if (!finite(slice.fraction)) continue;
    const double sweep = slice.fraction * 6.283185307179586;
    const auto segments = static_cast<std::size_t>(std::min(std::max(sweep / 0.02, 10.0), kMaxSegments));
    std::vector<Point> points;
    points.reserve(segments + 2);
    points.emplace_back(cx, cy);
    for (std::size_t m = 0; m <= segments; ++m) {
      const double angle = a + static_cast<double>(m) * sweep / static_cast<double>(segments);
      points.emplace_back(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
    }
    canvas.add_polygon(std::move(points), filled(palette[i % palette.size()]));
    if (slice.fraction > 0.03) {
      const double mid = a + sweep / 2.0;
      const double c = std::cos(mid);
      const TextAnchor anchor = c < -0.1 ? TextAnchor::End : c > 0.1 ? TextAnchor::Start : TextAnchor::Middle;
      canvas.add_text(cx + (radius + 14.0) * c, cy + (radius + 14.0) * std::sin(mid),
                      slice.sample_name + " (" + core::format_fixed(slice.fraction * 100.0, 1) + "%)",
                      text_style(label_size, anchor, TextBaseline::Central));
    }
    a += sweep;
  }
  canvas.add_text(cx, 30.0, ch.channel_name,
                  text_style(config.font.label_size, TextAnchor::Middle, TextBaseline::Auto, kBlack, true));
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
