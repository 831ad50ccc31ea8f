// The sample composition of every channel of a pie artifact, one panel per
// channel under each other: filled polygons approximating the slices
// (fractions as given, not normalised) in each sample's colour (shared with
// the distributions plot), percentage labels on slices above 3 %, a legend
// naming every slice, and the channel name as the title (with "pre-fit" or
// "post-fit" when the artifact records which yields it shares out).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/number_text.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"
#include "viz_render/sample_colors.hpp"

namespace qx::viz_render {

namespace {

// Segments of a slice's arc: one per 0.02 radians, at least 10. Sweeps that
// no share of a channel gives (fractions far above 1) are held to a bounded
// number of points.
constexpr double kMaxSegments = 10000.0;
// The widest sweep drawn, either way round: as many turns as the most
// segments draw at one per 0.02 radians (about 32). A share beyond it
// covers the pie as fully, and holding it keeps every angle finite however
// large the fraction (2 pi times a fraction near 1e308 is not).
constexpr double kMaxSweep = kMaxSegments * 0.02;

// A share as a percentage with one decimal. A fraction whose hundredfold is
// beyond the doubles is scaled in its decimal digits instead ("1.7e310").
std::string percent_text(double fraction) {
  const double percent = fraction * 100.0;
  if (finite(percent)) return plot_number(percent, 1);
  std::string text = core::format_exp(fraction, 1);
  const std::size_t e = text.find('e');
  return text.substr(0, e) + "e" + std::to_string(std::stoi(text.substr(e + 1)) + 2);
}

// One channel's pie in the panel whose top edge is at `oy`: the pie on the
// left, the legend (every slice's sample with its share, small slices
// included) in the top right corner, the share written beside each slice
// above 3 %. Labels of neighbouring small slices are moved apart so that
// they do not overlap.
void pie_draw_channel(SvgCanvas& canvas, const viz::PieChannelArtifact& ch, const std::optional<std::string>& yields,
                      const VizConfig& config, const SampleColors& colors, double oy) {
  const double width = config.figure.width;
  const double height = config.figure.height;
  const double pw = width - 30.0;
  const double ph = height - 50.0;
  experiment_label_text(canvas, 15.0, oy + 35.0, pw, ph, config);
  const double label_size = 0.85 * config.font.tick_size;

  std::vector<LegendEntry> legend;
  for (const viz::PieSlice& slice : ch.slices) {
    if (!finite(slice.fraction)) continue;
    legend.push_back({slice.sample_name + " (" + percent_text(slice.fraction) + "%)",
                      swatch::Fill{colors.of(slice.sample_name)}});
  }
  double legend_width = 0.0;
  for (const LegendEntry& e : legend) {
    legend_width =
        std::max(legend_width, canvas.measurer().text_width(FontFace::Regular, e.label, 0.85 * config.font.size).width);
  }
  legend_width = std::min(legend_width + 32.0, 0.45 * pw);

  // The channel's name under the experiment label, then the pie with room
  // for the share labels all round, left of the legend.
  const double title_y = oy + 35.0 + 1.3 * config.font.label_size;
  const double top = title_y + 8.0;
  const double bottom = oy + height - 8.0;
  const double pie_right = width - 15.0 - legend_width - 10.0;
  const double label_room = canvas.measurer().text_width(FontFace::Regular, "100.0%", label_size).width + 14.0 + 4.0;
  const double cx = 0.5 * (15.0 + pie_right);
  const double cy = 0.5 * (top + bottom);
  const double radius = std::max(std::fmin(0.5 * (pie_right - 15.0) - label_room, 0.5 * (bottom - top) - 22.0), 10.0);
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
  for (const viz::PieSlice& slice : ch.slices) {
    if (!finite(slice.fraction)) continue;
    const double sweep = std::clamp(slice.fraction * 6.283185307179586, -kMaxSweep, kMaxSweep);
    const auto segments = static_cast<std::size_t>(std::min(std::max(sweep / 0.02, 10.0), kMaxSegments));
    std::vector<Point> points;
    points.reserve(segments + 2);
    points.emplace_back(cx, cy);
    for (std::size_t m = 0; m <= segments; ++m) {
      const double angle = a + static_cast<double>(m) * sweep / static_cast<double>(segments);
      points.emplace_back(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
    }
    canvas.add_polygon(std::move(points), filled(colors.of(slice.sample_name)));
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
      labels.push_back({cx + (radius + 14.0) * c, ly, anchor, percent_text(slice.fraction) + "%"});
    }
    a += sweep;
  }
  for (Label& l : labels) {
    canvas.add_text(l.x, l.y, l.text, text_style(label_size, l.anchor, TextBaseline::Central));
  }
  // The title says pre-fit or post-fit where the artifact records which.
  const std::string title = yields ? ch.channel_name + " (" + *yields + ")" : ch.channel_name;
  canvas.add_text(cx, title_y, fit_text(canvas.measurer(), FontFace::Bold, title, config.font.label_size, 0.7 * pw),
                  text_style(config.font.label_size, TextAnchor::Middle, TextBaseline::Auto, kBlack, true));
  draw_legend(canvas, PlotRect{15.0, top, pw, bottom - top}, legend, config.font.size, false);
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
  std::vector<std::string> sample_names;
  for (const viz::PieChannelArtifact& ch : artifact.channels) {
    for (const viz::PieSlice& slice : ch.slices) sample_names.push_back(slice.sample_name);
  }
  const SampleColors colors(std::move(sample_names), config.palette, config.sample_colors);
  const double height = config.figure.height;
  SvgCanvas canvas(std::move(*measurer), config.figure.width, height * static_cast<double>(panels.size()));
  for (std::size_t k = 0; k < panels.size() && !canvas.over_limit(); ++k)
    pie_draw_channel(canvas, *panels[k], artifact.yields, config, colors, height * static_cast<double>(k));
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
