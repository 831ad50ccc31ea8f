// A local-significance scan: observed and expected Z against the scanned
// value, with dashed reference lines at 3σ and 5σ, on a Z axis that always
// reaches above 5.
#include <algorithm>

#include "viz_render/layout/legend.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

// Turns one scan into an SVG string in a fixed order: the x range is settled first, then both
// axes, then the canvas and plot rectangle that every later mapping depends on. Reference lines go
// down before the curves, so the curves paint over them. An empty scan or one without a usable
// range ends early in a placeholder figure, while a failed text measurer is returned as an error.
RenderResult<std::string> plot_significance(const viz::SignificanceScanArtifact& artifact, const VizConfig& config) {
  const auto& scan = artifact.scan_values;
  const auto x_range = end_range(scan, {0.0, 1.0});
  if (scan.empty() || !x_range) return placeholder_svg("No significance data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  Axis x = linear_scale_ticks(x_range->first, x_range->second, 6);
  x.label = artifact.scan_label;
  const double zmax = finite_max(finite_max(0.0, artifact.z_obs_values), artifact.z_exp_values);
  // The floor of 5.5 keeps the upper reference line in view for weak scans: a largest Z of 2 asks
  // for 1.1 * 5.5 = 6.05, a largest Z of 7 for 7.7.
  Axis y = linear_scale_ticks(0.0, 1.1 * std::max(zmax, 5.5), 5);
  y.label = "Local significance (Z)";
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  const Color reference = rgb(180, 80, 80);
  for (const auto& [z, label] : {std::pair{3.0, "3\u03C3"}, std::pair{5.0, "5\u03C3"}}) {
    const double yz = map_y(y, rect, z);
    canvas.add_line(rect.x, yz, rect.x + rect.width, yz, stroke(reference, 0.7, "6 3"));
    canvas.add_text(rect.x + rect.width - 4.0, yz - 4.0, label,
                    text_style(0.8 * config.font.tick_size, TextAnchor::End, TextBaseline::Auto, reference));
  }
  // Pairs Z values with scan values by index and stops at the shorter list, so a missing expected
  // curve simply gives no points.
  const auto curve = [&](const std::vector<double>& z) {
    std::vector<Point> points;
    const std::size_t n = std::min(scan.size(), z.size());
    points.reserve(n);
    for (std::size_t k = 0; k < n; ++k) points.emplace_back(map_x(x, rect, scan[k]), map_y(y, rect, z[k]));
    return points;
  };
  add_polyline_runs(canvas, curve(artifact.z_obs_values), stroke(config.colors.observed, 1.5));
  add_polyline_runs(canvas, curve(artifact.z_exp_values), stroke(config.colors.expected, 1.2, "6 3"));
  // Ends the clip that open_numeric_plot left active, so the legend is not cut by it.
  canvas.pop_clip();

  draw_legend(canvas, rect,
              {{"Z observed", swatch::Line{config.colors.observed, std::nullopt}},
               {"Z expected", swatch::Line{config.colors.expected, "6 3"}}},
              config.font.size, false);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
