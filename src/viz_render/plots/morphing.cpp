// Template morphing: every input template as a step outline in its palette
// colour and the histogram interpolated at the target value as a thicker
// dashed outline, with a legend naming them.
#include <algorithm>

#include "core/number_text.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

// Each bin gives two points at its own height, and joining them draws the vertical step at the
// shared edge. Edges 0, 1, 2 with values 3 and 5 give (0, 3), (1, 3), (1, 5), (2, 5). Needs at
// least `bins` values and bins + 1 edges.
std::vector<Point> step_outline_points(std::span<const double> edges, std::span<const double> values, std::size_t bins,
                                       const Axis& x, const Axis& y, const PlotRect& rect) {
  std::vector<Point> points;
  points.reserve(2 * bins);
  for (std::size_t j = 0; j < bins; ++j) {
    const double py = map_y(y, rect, values[j]);
    points.emplace_back(map_x(x, rect, edges[j]), py);
    points.emplace_back(map_x(x, rect, edges[j + 1]), py);
  }
  return points;
}

RenderResult<std::string> plot_morphing(const viz::MorphingArtifact& artifact, const VizConfig& config) {
  const auto x_range = end_range(artifact.bin_edges, {0.0, 1.0});
  // Fewer than two edges make no bin; this test also keeps the bin count below from wrapping round
  // at zero edges.
  if (artifact.bin_edges.size() < 2 || !x_range) return placeholder_svg("No morphing data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  Axis x = linear_scale_ticks(x_range->first, x_range->second, 6);
  x.label = artifact.observable_label;
  // The maximum runs over the interpolated histogram and every template, so that they share one
  // scale.
  double ymax = finite_max(0.0, artifact.interpolated);
  for (const viz::MorphingTemplate& t : artifact.templates) ymax = finite_max(ymax, t.bin_contents);
  // Leaves a fifth of the maximum as headroom: a tallest bin of 50 asks for an axis up to 60.
  Axis y = linear_scale_ticks(0.0, 1.2 * ymax, 5);
  y.label = "Events";
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  const std::vector<Color> palette = palette_colors(config.palette);
  const std::size_t bins = artifact.bin_edges.size() - 1;
  std::vector<LegendEntry> legend;
  for (std::size_t i = 0; i < artifact.templates.size(); ++i) {
    const viz::MorphingTemplate& t = artifact.templates[i];
    // Colours repeat once the palette runs out: with six colours, the seventh template takes the
    // first again.
    const Color color = palette[i % palette.size()];
    // The bin count is held to the shorter of contents and edges, so a short template is drawn for
    // the bins it has and surplus contents are ignored.
    add_polyline_runs(
        canvas,
        step_outline_points(artifact.bin_edges, t.bin_contents, std::min(t.bin_contents.size(), bins), x, y, rect),
        stroke(color, 1.0));
    legend.push_back({t.label, swatch::Line{color, std::nullopt}});
  }
  // Drawn after the templates so that it lies over them; without an interpolated histogram, its
  // legend entry is left out as well.
  if (!artifact.interpolated.empty()) {
    const Color observed = config.colors.observed;
    add_polyline_runs(canvas,
                      step_outline_points(artifact.bin_edges, artifact.interpolated,
                                          std::min(artifact.interpolated.size(), bins), x, y, rect),
                      stroke(observed, 1.5, "6 3"));
    legend.push_back({"Interp. (" + artifact.parameter_label + " = " + plot_number(artifact.target_value, 2) + ")",
                      swatch::Line{observed, "6 3"}});
  }
  // Closes the clip opened by open_numeric_plot, so that the legend is drawn free of it.
  canvas.pop_clip();
  draw_legend(canvas, rect, legend, config.font.size, false);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
