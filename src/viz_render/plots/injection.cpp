// A signal-injection study: mean fitted value against injected value with
// one error bar per point, the fitted straight line, the ideal line y = x
// and the line's slope and intercept. Both axes share one range.
#include <algorithm>
#include <limits>

#include "core/number_text.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_injection(const viz::InjectionArtifact& artifact, const VizConfig& config) {
  // Starting from the infinities lets the first finite value set both ends; if there is none, lo0
  // stays infinite and the placeholder test below catches it.
  double lo0 = std::numeric_limits<double>::infinity();
  double hi0 = -std::numeric_limits<double>::infinity();
  for (double v : artifact.mu_injected_values) {
    if (!finite(v)) continue;
    lo0 = std::min(lo0, v);
    hi0 = std::max(hi0, v);
  }
  // Without a finite injected value the axes have no range.
  if (artifact.points.empty() || !finite(lo0)) return placeholder_svg("No injection data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  // A tenth of the span on either side, with the span taken as at least 0.1 so that a single
  // injected value still gets an axis. Values from 0 to 2 ask for -0.2 to 2.2; a lone 1 asks for
  // 0.99 to 1.01.
  const double pad = 0.1 * std::max(hi0 - lo0, 0.1);
  Axis x = linear_scale_ticks(lo0 - pad, hi0 + pad, 6);
  x.label = artifact.poi_label + " (injected)";
  // Built from the injected range as well, so the fitted means do not widen it.
  Axis y = linear_scale_ticks(lo0 - pad, hi0 + pad, 6);
  y.label = artifact.poi_label + " (fitted)";
  // The measurer moves into the plot here, so it must not be used afterwards. The plot comes back
  // with a clip open, which pop_clip closes below.
  auto [canvas, rect] = open_numeric_plot(std::move(*measurer), x, y, config);

  const Color ideal = rgb(180, 180, 180);
  canvas.add_line(rect.x, map_y(y, rect, x.min), rect.x + rect.width, map_y(y, rect, x.max), stroke(ideal, 0.8, "6 3"));
  const double slope = artifact.linearity_slope;
  const double intercept = artifact.linearity_intercept;
  // The line is evaluated at both ends of the x axis. A slope of 0.9 and an intercept of 0.1 over
  // -0.2 to 2.2 run from -0.08 to 2.08.
  const Point a{map_x(x, rect, x.min), map_y(y, rect, slope * x.min + intercept)};
  const Point b{map_x(x, rect, x.max), map_y(y, rect, slope * x.max + intercept)};
  // A slope or intercept that is not finite drops the line, but the text below is still written.
  if (finite_point(a) && finite_point(b)) {
    canvas.add_line(a.first, a.second, b.first, b.second, stroke(config.colors.expected, 1.2));
  }
  const Color observed = config.colors.observed;
  for (const viz::InjectionPoint& p : artifact.points) {
    const double px = map_x(x, rect, p.mu_injected);
    const double y1 = map_y(y, rect, p.mu_hat_mean - p.mu_hat_std);
    const double y2 = map_y(y, rect, p.mu_hat_mean + p.mu_hat_std);
    // The bar and the marker are tested separately, so a mean without a finite spread keeps its
    // marker.
    if (finite(px) && finite(y1) && finite(y2)) canvas.add_vertical_error_bar(px, y1, y2, 3.0, stroke(observed, 1.0));
    const double py = map_y(y, rect, p.mu_hat_mean);
    if (finite(px) && finite(py)) canvas.add_circle(px, py, MarkerStyle{observed, 3.0, false, true});
  }
  canvas.pop_clip();

  canvas.add_text(rect.x + 5.0, rect.y + 14.0,
                  "slope = " + plot_number(slope, 4) + ", intercept = " + plot_number(intercept, 4),
                  text_style(0.9 * config.font.tick_size, TextAnchor::Start, TextBaseline::Auto));
  // The swatches repeat the colours and the dash pattern used above, so a change to a line must be
  // made here too.
  draw_legend(canvas, rect,
              {{"Data", swatch::Marker{observed}},
               {"Fit", swatch::Line{config.colors.expected, std::nullopt}},
               {"y = x", swatch::Line{ideal, "6 3"}}},
              config.font.size, false);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
