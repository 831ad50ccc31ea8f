// The impact ranking: per parameter (in artifact order, at most
// ranking.top_n rows, 20 unless configured; null for all) the shift of the parameter of interest for the up and
// down variation as bars about a centre line, and beside it the parameter's
// pull with its constraint on a -2..+2 panel (widened in whole units up to
// -5..+5 to hold every pull with its error bar; a pull beyond that is marked
// at the edge with an arrow and its value), each panel with its numeric
// axis; a fixed legend line along the bottom and, when the ranking is cut,
// how many of its entries are shown.
#include <algorithm>
#include <cmath>

#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {
constexpr double kRankingPullHalfRange = 2.0;
}  // namespace

RenderResult<std::string> plot_ranking(const viz::RankingArtifact& artifact, const VizConfig& config) {
  if (artifact.names.empty()) return placeholder_svg("No ranking entries");
  std::size_t n = artifact.names.size();
  if (config.ranking.top_n) n = static_cast<std::size_t>(std::min<std::uint64_t>(*config.ranking.top_n, n));
  for (const auto& [name, column] :
       {std::pair{"delta_mu_up", &artifact.delta_mu_up}, std::pair{"delta_mu_down", &artifact.delta_mu_down},
        std::pair{"pull", &artifact.pull}, std::pair{"constraint", &artifact.constraint}}) {
    if (auto e = require_length(name, *column, n)) return fail(std::move(*e));
  }
  if (n > 0) {
    bool any_finite = false;
    for (const auto* column : {&artifact.delta_mu_up, &artifact.delta_mu_down, &artifact.pull, &artifact.constraint}) {
      any_finite = any_finite || std::any_of(column->begin(), column->begin() + n, finite);
    }
    if (!any_finite) return placeholder_svg("No ranking entries");
  }

  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());
  const double ts = config.font.tick_size;
  const double h = 20.0 * static_cast<double>(n);
  // The rows, the axes under them and the legend line: no more.
  const double canvas_height = std::max(110.0 + h, 130.0);
  std::vector<std::string> names;
  double widest = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    names.push_back(fit_text(*measurer, FontFace::Regular, artifact.names[k], ts, 0.4 * config.figure.width));
    widest = std::max(widest, measurer->text_width(FontFace::Regular, names.back(), ts).width);
  }
  const double left = 10.0 + widest + 15.0;
  const double w = config.figure.width - left - 15.0;
  const double wi = 0.65 * w;
  const double px0 = left + wi + 8.0;
  const double wp = w - wi - 8.0;

  SvgCanvas canvas(std::move(*measurer), config.figure.width, canvas_height);
  experiment_label_text(canvas, left, 35.0, wi, h, config);

  double m = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    for (double d : {artifact.delta_mu_up[k], artifact.delta_mu_down[k]}) {
      if (finite(d)) m = std::max(m, std::fabs(d));
    }
  }
  const double cx = left + 0.5 * wi;
  const double half = 1.15 * std::max(m, 0.01);
  const double s = wi / (2.0 * half);
  const Color up_color = with_alpha(config.colors.expected, 0.7);
  const Color down_color = with_alpha(config.colors.signal, 0.7);
  const auto row_y = [](std::size_t k) { return 35.0 + (static_cast<double>(k) + 0.5) * 20.0; };

  // Both panels have numeric x axes: the impact on the parameter of
  // interest over +-1.15 times the largest impact, the pull over -2..+2 or
  // as far as the pulls need.
  std::vector<RangedPoint> pulls;
  for (std::size_t k = 0; k < n; ++k) {
    pulls.push_back(
        {artifact.pull[k], artifact.pull[k] - artifact.constraint[k], artifact.pull[k] + artifact.constraint[k]});
  }
  const double pull_half = std::min(symmetric_half_range(hold_points({-kRankingPullHalfRange, kRankingPullHalfRange},
                                                                     pulls, 2.0 * kMaxPullHalfRange)),
                                    kMaxPullHalfRange);
  const PlotRect impact_rect{left, 35.0, wi, h};
  const PlotRect pull_rect{px0, 35.0, wp, h};
  Axis rows;  // no ticks: the rows are categories
  rows.tick_labels.clear();
  Axis impact_axis = fixed_range_ticks(-half, half, 5);
  impact_axis.label = "\u0394" + config.ranking.poi_label;
  Axis pull_axis = fixed_range_ticks(-pull_half, pull_half, 5);
  pull_axis.label = kPullAxisTitle;
  draw_axes(canvas, impact_rect, impact_axis, rows, config);

  for (std::size_t k = 0; k < n; ++k) {
    const double yk = row_y(k);
    canvas.add_text(left - 5.0, yk, names[k], text_style(ts, TextAnchor::End, TextBaseline::Central));
    const double up = artifact.delta_mu_up[k];
    const double w_up = std::fabs(s * up);
    if (finite(w_up) && w_up > 0.01) canvas.add_rect(up >= 0.0 ? cx : cx - w_up, yk - 4.4, w_up, 4.4, filled(up_color));
    const double down = artifact.delta_mu_down[k];
    const double w_down = std::fabs(s * down);
    if (finite(w_down) && w_down > 0.01) {
      canvas.add_rect(down >= 0.0 ? cx : cx - w_down, yk, w_down, 4.4, filled(down_color));
    }
  }
  canvas.add_line(cx, 35.0, cx, 35.0 + h, stroke(rgb(100, 100, 100), 0.5, "6 3"));

  const double pcx = px0 + 0.5 * wp;
  const double ps = wp / (2.0 * pull_half);
  canvas.add_rect(pcx - ps, 35.0, 2.0 * ps, h, filled(with_alpha(config.colors.band_1sigma, 0.3)));
  draw_axes(canvas, pull_rect, pull_axis, rows, config);
  canvas.add_line(pcx, 35.0, pcx, 35.0 + h, stroke(rgb(100, 100, 100), 0.5, "6 3"));
  canvas.add_clip_rect(pull_rect.x, pull_rect.y, pull_rect.width, pull_rect.height);
  for (std::size_t k = 0; k < n; ++k) {
    const double yk = row_y(k);
    const double pull = artifact.pull[k];
    const double constraint = artifact.constraint[k];
    const double x1 = pcx + (pull - constraint) * ps;
    const double x2 = pcx + (pull + constraint) * ps;
    if (finite(x1) && finite(x2)) canvas.add_horizontal_error_bar(x1, x2, yk, 3.0, stroke(kBlack, 1.0));
    const double px = pcx + pull * ps;
    if (finite(px)) canvas.add_circle(px, yk, MarkerStyle{kBlack, 2.5, false, true});
  }
  canvas.pop_clip();
  for (std::size_t k = 0; k < n; ++k) {
    const double pull = artifact.pull[k];
    if (!finite(pull) || std::fabs(pull) <= pull_half) continue;
    add_offscale_marker(canvas, pull > 0.0 ? Edge::Right : Edge::Left, pull > 0.0 ? px0 + wp : px0, row_y(k), kBlack,
                        plot_number(pull, 2), 0.8 * ts);
  }

  const TextStyle legend_text = text_style(0.9 * ts, TextAnchor::Start, TextBaseline::Central);
  const std::string up_text = "+1\u03C3 post-fit impact";
  canvas.add_rect(left, canvas_height - 24.0, 10.0, 8.0, filled(up_color));
  canvas.add_text(left + 14.0, canvas_height - 20.0, up_text, legend_text);
  // The second entry follows the first's text, measured.
  const double second = std::max(
      left + 130.0, left + 14.0 + canvas.measurer().text_width(FontFace::Regular, up_text, 0.9 * ts).width + 16.0);
  canvas.add_rect(second, canvas_height - 24.0, 10.0, 8.0, filled(down_color));
  canvas.add_text(second + 14.0, canvas_height - 20.0, "\u22121\u03C3 post-fit impact", legend_text);
  // A ranking cut to its top entries says how many of how many it shows.
  if (n < artifact.names.size()) {
    canvas.add_text(config.figure.width - 15.0, canvas_height - 6.0,
                    std::to_string(n) + " of " + std::to_string(artifact.names.size()) + " impacts shown",
                    text_style(0.9 * ts, TextAnchor::End, TextBaseline::Auto, rgb(0x50, 0x50, 0x50)));
  }
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
