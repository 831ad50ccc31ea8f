// Two-parameter likelihood contours: one polyline per contour line with its
// confidence-level label at its first point, and the best-fit point, on
// linear axes named by the artifact.
#include <algorithm>

#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

// Turns a contour artifact into SVG text: axis ranges come first, then the canvas and plot
// rectangle, then curves and marker mapped through those same axes. Too little input yields a
// placeholder picture, while a failed text measurer is returned as an error.
RenderResult<std::string> plot_contour(const viz::ContourArtifact& artifact, const VizConfig& config) {
  const auto x_range = end_range(artifact.x_values, {0.0, 1.0});
  const auto y_range = end_range(artifact.y_values, {0.0, 1.0});
  // Grid points count only as a sign of data here: with them but no contours, the axes and
  // best-fit point are still drawn.
  if ((artifact.contours.empty() && artifact.grid_points.empty()) || !x_range || !y_range) {
    return placeholder_svg("No contour data");
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  Axis x = linear_scale_ticks(x_range->first, x_range->second, 6);
  x.label = artifact.x_label;
  Axis y = linear_scale_ticks(y_range->first, y_range->second, 6);
  y.label = artifact.y_label;
  // The measurer moves into this call, so it must not be used afterwards.
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  const Color expected = config.colors.expected;
  const std::array<Color, 3> colors{expected, with_alpha(expected, 0.6), config.colors.signal};
  for (std::size_t k = 0; k < artifact.contours.size(); ++k) {
    const viz::ContourLine& line = artifact.contours[k];
    // Lists of unequal length are cut to the shorter, so 5 x and 4 y values give 4 points and both
    // indexes stay in range.
    const std::size_t m = std::min(line.x.size(), line.y.size());
    if (m == 0) continue;
    const Color color = colors[k % 3];
    std::vector<Point> points;
    points.reserve(m);
    for (std::size_t i = 0; i < m; ++i) points.emplace_back(map_x(x, rect, line.x[i]), map_y(y, rect, line.y[i]));
    if (m >= 2) add_polyline_runs(canvas, points, stroke(color, 1.5));
    // A leading non-finite point would give the label no position, so it goes to the first finite
    // one.
    const auto first = std::find_if(points.begin(), points.end(), finite_point);
    if (first != points.end()) {
      canvas.add_text(first->first + 3.0, first->second - 3.0, line.cl_label,
                      text_style(0.8 * config.font.tick_size, TextAnchor::Start, TextBaseline::Auto, color));
    }
  }
  const Point best{map_x(x, rect, artifact.x_hat), map_y(y, rect, artifact.y_hat)};
  if (finite_point(best))
    canvas.add_circle(best.first, best.second, MarkerStyle{config.colors.observed, 4.0, true, false});
  canvas.pop_clip();
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
