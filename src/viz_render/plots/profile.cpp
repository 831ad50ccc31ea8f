// The profile-likelihood scan: 2ΔNLL against μ, dashed reference lines at
// 1 (1σ) and 3.84 (the 95 % CL line of one parameter; 2σ would be 4), and a dashed marker at the best-fit value with
// its value.
#include <algorithm>

#include "core/number_text.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_profile(const viz::ProfileCurveArtifact& artifact, const VizConfig& config) {
  const auto x_range = end_range(artifact.mu_values, {0.0, 1.0});
  // The empty list is tested on its own because end_range answers it with the default 0 to 1; a
  // missing range means that no value is finite.
  if (artifact.mu_values.empty() || !x_range) return placeholder_svg("No profile data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  Axis x = linear_scale_ticks(x_range->first, x_range->second, 6);
  x.label = "\u03BC";
  // The floor of 4 keeps the 3.84 line on the axis for a shallow scan, and the cap of 10 keeps a
  // steep one from flattening the region around the minimum: a maximum of 2.5 gives 4, and 25
  // gives 10.
  const double top_value = std::min(std::max(finite_max(0.0, artifact.twice_delta_nll), 4.0), 10.0);
  Axis y = linear_scale_ticks(0.0, top_value, 5);
  y.label = "2\u0394NLL";
  // The canvas comes back with its clip open, so everything drawn from here to pop_clip is cut at
  // the plot area.
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  // Lists of unequal length are paired up to the shorter one; surplus values are ignored.
  const std::size_t n = std::min(artifact.mu_values.size(), artifact.twice_delta_nll.size());
  std::vector<Point> curve;
  curve.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    curve.emplace_back(map_x(x, rect, artifact.mu_values[i]), map_y(y, rect, artifact.twice_delta_nll[i]));
  }
  add_polyline_runs(canvas, curve, stroke(config.colors.observed, 1.5));

  const double small = 0.85 * config.font.tick_size;
  const Color reference = rgb(180, 80, 80);
  // Drawn after the curve, so the reference lines lie on top of it.
  for (const auto& [value, label] : {std::pair{1.0, "1\u03C3"}, std::pair{3.84, "95% CL"}}) {
    const double yr = map_y(y, rect, value);
    canvas.add_line(rect.x, yr, rect.x + rect.width, yr, stroke(reference, 0.8, "6 3"));
    canvas.add_text(rect.x + rect.width - 4.0, yr - 3.0, label,
                    text_style(small, TextAnchor::End, TextBaseline::Auto, reference));
  }

  // The x range comes from the scanned values alone, so a best fit beyond it is cut by the clip. A
  // position that is not finite leaves out both the line and its text.
  const double xh = map_x(x, rect, artifact.mu_hat);
  if (finite(xh)) {
    canvas.add_line(xh, rect.y, xh, rect.y + rect.height, stroke(config.colors.expected, 0.8, "6 3"));
    canvas.add_text(xh + 3.0, rect.y + 12.0, "\u03BC\u0302 = " + plot_number(artifact.mu_hat, 3),
                    text_style(small, TextAnchor::Start, TextBaseline::Auto, config.colors.expected));
  }
  canvas.pop_clip();
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
