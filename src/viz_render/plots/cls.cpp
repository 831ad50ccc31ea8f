// The CLs scan: observed and median expected CLs against μ with the ±1σ and
// ±2σ expected bands and a dashed line at the test size α, on a log axis
// from 10⁻³ to 1.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/number_text.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

// Checks the data before creating the measurer, then draws from back to front: bands, expected
// curve, observed curve, the line at alpha, and last the legend.
RenderResult<std::string> plot_cls(const viz::ClsCurveArtifact& artifact, const VizConfig& config) {
  const auto& mu = artifact.mu_values;
  const auto x_range = end_range(mu, {0.0, 1.0});
  if (mu.empty() || !x_range) return placeholder_svg("No CLs data");
  // The band paths take one value of each bounding list per μ value.
  if (mu.size() >= 2) {
    // List 2, the median, is left out because project_points stops at the shorter length; the
    // other four are read for mu.size() values below, which a shorter list could not supply.
    for (std::size_t k : {0, 1, 3, 4}) {
      if (auto e = require_length("cls_exp[" + std::to_string(k) + "]", artifact.cls_exp[k], mu.size())) {
        return fail(std::move(*e));
      }
    }
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  Axis x = linear_scale_ticks(x_range->first, x_range->second, 6);
  x.label = "\u03BC";
  Axis y = log_scale_ticks(0.001, 1.0);
  y.label = "CL\u209B";
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  // Same floor as in project_points, so band edges and curves put very small values at the same
  // height.
  const auto cls_y = [&](double v) { return map_y(y, rect, v < 1e-4 ? 1e-4 : v); };
  if (mu.size() >= 2) {
    std::vector<double> xs(mu.size());
    std::transform(mu.begin(), mu.end(), xs.begin(), [&](double v) { return map_x(x, rect, v); });
    std::array<std::vector<double>, 5> mapped;
    for (std::size_t k : {0, 1, 3, 4}) {
      mapped[k].resize(mu.size());
      std::transform(artifact.cls_exp[k].begin(), artifact.cls_exp[k].begin() + mu.size(), mapped[k].begin(), cls_y);
    }
    // The outer band (lists 4 and 0) must come before the inner one (3 and 1), which would
    // otherwise be covered.
    add_band_runs(canvas, xs, mapped[4], mapped[0],
                  ShapeStyle{with_alpha(config.colors.band_2sigma, 0.5), std::nullopt, 1.0, 1.0});
    add_band_runs(canvas, xs, mapped[3], mapped[1],
                  ShapeStyle{with_alpha(config.colors.band_1sigma, 0.5), std::nullopt, 1.0, 1.0});
  }
  // The dash text here is repeated in the legend's "Expected" entry; change both together.
  add_polyline_runs(canvas, project_points(mu, artifact.cls_exp[2], x, y, rect),
                    stroke(config.colors.expected, 1.2, "6 3"));
  add_polyline_runs(canvas, project_points(mu, artifact.cls_obs, x, y, rect), stroke(config.colors.observed, 1.5));

  // An alpha that is not finite has no position, so line and text are left out; 0.05 lies about
  // 57% of the way up.
  if (finite(artifact.alpha)) {
    const double y_alpha = map_y(y, rect, artifact.alpha);
    const Color color = rgb(200, 60, 60);
    canvas.add_line(rect.x, y_alpha, rect.x + rect.width, y_alpha, stroke(color, 0.8, "4 2"));
    canvas.add_text(rect.x + rect.width - 4.0, y_alpha - 4.0, "\u03B1 = " + core::format_shortest(artifact.alpha),
                    text_style(0.8 * config.font.tick_size, TextAnchor::End, TextBaseline::Auto, color));
  }
  // Ends the clip before the legend, which is placed by its own box and not cut to the plot area.
  canvas.pop_clip();

  draw_legend(canvas, rect,
              {{"Observed", swatch::Line{config.colors.observed, std::nullopt}},
               {"Expected", swatch::Line{config.colors.expected, "6 3"}},
               {"\u00B11\u03C3", swatch::Fill{config.colors.band_1sigma}},
               {"\u00B12\u03C3", swatch::Fill{config.colors.band_2sigma}}},
              config.font.size, false);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
