// The normalised signal and background shapes of every channel of a
// separation artifact, one panel per channel under each other, as two
// outlined, translucent histograms with the channel's name and separation
// value. A channel without bin edges is drawn over its bin numbers (bin k
// from k to k + 1). The x axis is titled as the distributions' is.
#include <numeric>

#include "viz_render/experiment_label.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

struct Panel {
  const viz::SeparationChannelArtifact* channel;
  std::vector<double> edges;  // the bin edges, or the bin numbers
  bool numbered;              // no edges in the artifact
};

void draw_panel(SvgCanvas& canvas, const Panel& panel, const VizConfig& config, double oy) {
  const viz::SeparationChannelArtifact& ch = *panel.channel;
  const std::size_t n = ch.signal_shape.size();
  const Axis x = [&] {
    Axis a = bin_edge_axis(*first_finite(panel.edges), *last_finite(panel.edges), 6);
    // The configured title, else the observable's name the artifact
    // carries, else what the axis counts: bins (numbered or by their edges).
    a.label = config.distributions.x_label ? *config.distributions.x_label : ch.x_label ? *ch.x_label : "Bin";
    return a;
  }();
  const double ymax = finite_max(finite_max(0.0, ch.signal_shape), ch.background_shape);
  Axis y = linear_scale_ticks(0.0, 1.2 * ymax, 5);
  y.label = "Normalised";
  PlotRect rect = numeric_plot_rect(canvas.measurer(), y, !x.label.empty(), true, config, config.figure.width,
                                    config.figure.height);
  rect.y += oy;
  experiment_label_text(canvas, rect.x, rect.y, rect.width, rect.height, config);
  draw_axes(canvas, rect, x, y, config);
  canvas.add_clip_rect(rect.x, rect.y, rect.width, rect.height);

  const double zero = map_y(y, rect, 0.0);
  const auto histogram = [&](const std::vector<double>& shape, Color color) {
    const ShapeStyle style{with_alpha(color, 0.3), color, 1.0, 1.0};
    for (std::size_t k = 0; k < n; ++k) {
      const double x1 = map_x(x, rect, panel.edges[k]);
      const double x2 = map_x(x, rect, panel.edges[k + 1]);
      const double top = map_y(y, rect, shape[k]);
      if (!(finite(x1) && finite(x2) && finite(top))) continue;
      canvas.add_rect(x1, top, x2 - x1, zero - top, style);
    }
  };
  histogram(ch.signal_shape, config.colors.expected);
  histogram(ch.background_shape, config.colors.signal);
  canvas.pop_clip();

  canvas.add_text(rect.x + 5.0, rect.y + 14.0, ch.channel_name + ": sep = " + plot_number(ch.separation, 4),
                  text_style(config.font.size, TextAnchor::Start, TextBaseline::Auto));
  draw_legend(canvas, rect,
              {{"Signal", swatch::Fill{config.colors.expected}}, {"Background", swatch::Fill{config.colors.signal}}},
              config.font.size, false);
}

}  // namespace

RenderResult<std::string> plot_separation(const viz::SeparationArtifact& artifact, const VizConfig& config) {
  std::vector<Panel> panels;
  for (const viz::SeparationChannelArtifact& ch : artifact.channels) {
    const std::size_t n = ch.signal_shape.size();
    if (n == 0) continue;
    const auto refuse = [&](RenderError e) {
      return artifact.channels.size() == 1
                 ? std::move(e)
                 : RenderError::layout("channel " + ch.channel_name + ": " + e.payload_text());
    };
    if (auto e = require_length("background_shape", ch.background_shape, n)) return fail(refuse(std::move(*e)));
    Panel panel{&ch, ch.bin_edges, ch.bin_edges.empty()};
    if (panel.numbered) {
      panel.edges.resize(n + 1);
      std::iota(panel.edges.begin(), panel.edges.end(), 0.0);
    } else if (auto e = require_length("bin_edges", ch.bin_edges, n + 1)) {
      return fail(refuse(std::move(*e)));
    }
    if (!first_finite(panel.edges)) continue;
    panels.push_back(std::move(panel));
  }
  if (panels.empty()) return placeholder_svg("No separation data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());
  const double height = config.figure.height;
  SvgCanvas canvas(std::move(*measurer), config.figure.width, height * static_cast<double>(panels.size()));
  for (std::size_t k = 0; k < panels.size(); ++k)
    draw_panel(canvas, panels[k], config, height * static_cast<double>(k));
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
