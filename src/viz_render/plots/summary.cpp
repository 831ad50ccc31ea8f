// A summary of several fits: one row per fit with its label, the best-fit
// value as a marker with a ±1σ bar and the value written beside it, over
// a numeric axis titled with the parameter's name.
#include <algorithm>
#include <limits>

#include "core/number_text.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_summary(const viz::SummaryArtifact& artifact, const VizConfig& config) {
  const auto& entries = artifact.entries;
  // The range takes only entries whose marks have positions.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const viz::SummaryEntry& e : entries) {
    const double a = e.mu_hat - 2.0 * e.sigma;
    const double b = e.mu_hat + 2.0 * e.sigma;
    if (!finite(a) || !finite(b)) continue;
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  if (entries.empty() || !finite(lo)) return placeholder_svg("No summary data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double ts = config.font.tick_size;
  const double n = static_cast<double>(entries.size());
  std::vector<std::string> labels;
  double widest = 0.0;
  for (const auto& e : entries) {
    labels.push_back(fit_text(*measurer, FontFace::Regular, e.label, ts, 0.4 * config.figure.width));
    widest = std::max(widest, measurer->text_width(FontFace::Regular, labels.back(), ts).width);
  }
  const PlotRect rect{10.0 + widest + 15.0, 35.0, config.figure.width - (10.0 + widest) - 30.0, 28.0 * n};
  // The rows, then the axis numbers and title under them.
  SvgCanvas canvas(std::move(*measurer), config.figure.width, 35.0 + 28.0 * n + 36.0);

  // A numeric axis of the parameter under the rows, over the entries'
  // +-2 sigma reach and a margin.
  const double pad = 0.15 * std::max(hi - lo, 0.1);
  Axis x = fixed_range_ticks(lo - pad, hi + pad, 6);
  x.label = artifact.meta.poi_name;
  Axis rows;
  const auto pos = [&](double v) { return map_x(x, rect, v); };
  const std::vector<Color> palette = palette_colors(config.palette);
  experiment_label_text(canvas, rect.x, rect.y, rect.width, rect.height, config);
  draw_axes(canvas, rect, x, rows, config);

  const double value_size = 0.85 * ts;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const viz::SummaryEntry& e = entries[k];
    const double yc = 35.0 + (static_cast<double>(k) + 0.5) * 28.0;
    const Color color = palette[k % palette.size()];
    canvas.add_text(rect.x - 5.0, yc, labels[k], text_style(ts, TextAnchor::End, TextBaseline::Central));
    if (!finite(pos(e.mu_hat - e.sigma)) || !finite(pos(e.mu_hat + e.sigma))) continue;
    canvas.add_horizontal_error_bar(pos(e.mu_hat - e.sigma), pos(e.mu_hat + e.sigma), yc, 6.0, stroke(color, 1.5));
    canvas.add_circle(pos(e.mu_hat), yc, MarkerStyle{color, 3.5, false, true});
    // The value beside the bar, on whichever side has room for it.
    std::string value = plot_number(e.mu_hat, 3) + " \u00B1 " + plot_number(e.sigma, 3);
    const double vw = canvas.measurer().text_width(FontFace::Regular, value, value_size).width;
    const bool right = pos(e.mu_hat + e.sigma) + 6.0 + vw <= rect.x + rect.width - 3.0;
    canvas.add_text(
        right ? pos(e.mu_hat + e.sigma) + 6.0 : pos(e.mu_hat - e.sigma) - 6.0, yc, std::move(value),
        text_style(value_size, right ? TextAnchor::Start : TextAnchor::End, TextBaseline::Central, rgb(100, 100, 100)));
  }
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
