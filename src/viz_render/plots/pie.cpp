// The sample composition of every channel of a pie artifact, one panel per
// channel under each other: filled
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

// One channel's pie in the panel whose top edge is at `oy`. Labels of
// neighbouring small slices are moved apart so that they do not overlap.
void pie_draw_channel(SvgCanvas& canvas, const viz::PieChannelArtifact& ch, const VizConfig& config, double oy) {
  const double width = config.figure.width;
  const double height = config.figure.height;
  const double pw = width - 30.0;
  const double ph = height - 50.0;
  experiment_label_text(canvas, 15.0, oy + 35.0, pw, ph, config);
  // The channel's name under the experiment label, then the pie with a
  // line's room for the slice labels all round.
  const double title_y = oy + 35.0 + 1.3 * config.font.label_size;
  const double top = title_y + 8.0;
  const double bottom = oy + height - 8.0;
  const double cx = 0.4 * pw + 15.0;
  const double cy = 0.5 * (top + bottom);
  const double radius = std::max(std::fmin(0.5 * std::fmin(0.7 * pw, ph) - 5.0, 0.5 * (bottom - top) - 22.0), 10.0);
  const std::vector<Color> palette = palette_colors(config.palette);
  const double label_size = 0.85 * config.font.tick_size;
  const double line = 1.25 * label_size;
  double last_left = -1e300;  // lowest label centre so far on each side (walking clockwise from the top)
  double last_right = -1e300;

  double a = -std::numbers::pi / 2.0;
  struct Label {
    double x, y;
    TextAnchor anchor;
    std::string text;
  };
  std::vector<Label> labels;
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
      double ly = cy + (radius + 14.0) * std::sin(mid);
      // Clockwise from the top, labels on the right run downwards and those
      // on the left upwards: each keeps a line's distance from the last.
      if (c >= 0.0) {
        ly = std::max(ly, last_right + line);
        last_right = ly;
      } else {
        ly = last_left > -1e299 ? std::min(ly, last_left - line) : ly;
        last_left = ly;
      }
      std::string text = slice.sample_name + " (" + core::format_fixed(slice.fraction * 100.0, 1) + "%)";
      labels.push_back({cx + (radius + 14.0) * c, ly, anchor, std::move(text)});
    }
    a += sweep;
  }
  for (Label& l : labels) {
    // A name too long for the room beside the pie is cut.
    const double room = l.anchor == TextAnchor::End     ? l.x - 4.0
                        : l.anchor == TextAnchor::Start ? width - 4.0 - l.x
                                                        : width - 8.0;
    canvas.add_text(l.x, l.y, fit_text(canvas.measurer(), FontFace::Regular, l.text, label_size, room),
                    text_style(label_size, l.anchor, TextBaseline::Central));
  }
  canvas.add_text(cx, title_y,
                  fit_text(canvas.measurer(), FontFace::Bold, ch.channel_name, config.font.label_size, 0.7 * pw),
                  text_style(config.font.label_size, TextAnchor::Middle, TextBaseline::Auto, kBlack, true));
}

}  // namespace

RenderResult<std::string> plot_pie(const viz::PieArtifact& artifact, const VizConfig& config) {
  // One panel per channel that has a slice with a finite fraction, one
  // under the other, in the artifact's order.
  std::vector<const viz::PieChannelArtifact*> panels;
  for (const viz::PieChannelArtifact& ch : artifact.channels) {
    if (std::any_of(ch.slices.begin(), ch.slices.end(), [](const auto& s) { return finite(s.fraction); })) {
      panels.push_back(&ch);
    }
  }
  if (panels.empty()) return placeholder_svg("No pie data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());
  const double height = config.figure.height;
  SvgCanvas canvas(std::move(*measurer), config.figure.width, height * static_cast<double>(panels.size()));
  for (std::size_t k = 0; k < panels.size(); ++k)
    pie_draw_channel(canvas, *panels[k], config, height * static_cast<double>(k));
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
