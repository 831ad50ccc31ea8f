// The uncertainty breakdown: one bar per group (its impact, in artifact
// order) with the signed value beside it, then, when the artifact splits the
// fit's uncertainty by source, one grey bar per component below a
// separator, then a bold total row: "Total" for the groups' quadrature sum,
// "Total (fit)" when the total is the fit's own uncertainty; under them an
// axis of the impact on the parameter of interest ("Δμ"). A breakdown of a
// fit that held the POI says so in place of the bars.
#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_uncertainty(const viz::UncertaintyBreakdownArtifact& artifact, const VizConfig& config) {
  // A fit that held the POI leaves no uncertainty of it to break down: the
  // figure says so, under the experiment label.
  if (artifact.poi_held) {
    auto measurer = TextMeasurer::create();
    if (!measurer) return fail(measurer.error());
    const double w = config.figure.width;
    const std::string text = fit_text(*measurer, FontFace::Regular,
                                      artifact.poi_held->name + " held at " +
                                          core::format_shortest(artifact.poi_held->value) +
                                          " by the fit: no uncertainty of it to break down",
                                      config.font.size, w - 40.0);
    SvgCanvas canvas(std::move(*measurer), w, 230.0);
    experiment_label_text(canvas, 20.0, 35.0, w - 40.0, 160.0, config);
    canvas.add_text(w / 2.0, 115.0, text, text_style(config.font.size, TextAnchor::Middle, TextBaseline::Central));
    return std::move(canvas).finish();
  }
  const auto& groups = artifact.groups;
  const bool any_finite = finite(artifact.total) ||
                          std::any_of(groups.begin(), groups.end(), [](const auto& g) { return finite(g.impact); });
  // A fit's split shows even when no parameter was ranked.
  const bool has_components = artifact.components && !artifact.components->empty();
  if ((groups.empty() && !has_components) || !any_finite) return placeholder_svg("No uncertainty data");
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double ts = config.font.tick_size;
  const std::vector<viz::UncertaintyGroup> no_components;
  const auto& components = artifact.components ? *artifact.components : no_components;
  const std::string total_label = has_components ? "Total (fit)" : "Total";
  const double ng = static_cast<double>(groups.size());
  const double n = ng + static_cast<double>(components.size());
  const double h = 22.0 * (n + 1.0);
  std::vector<std::string> names;
  double widest = 0.0;
  for (const auto* list : {&groups, &components}) {
    for (const auto& g : *list) {
      names.push_back(fit_text(*measurer, FontFace::Regular, g.name, ts, 0.4 * config.figure.width));
      widest = std::max(widest, measurer->text_width(FontFace::Regular, names.back(), ts).width);
    }
  }
  widest = std::max(widest, measurer->text_width(FontFace::Regular, total_label, ts).width);
  const double x0 = widest + 25.0;
  const double pw = config.figure.width - widest - 40.0;

  SvgCanvas canvas(std::move(*measurer), config.figure.width, std::max(100.0 + h, 230.0));
  experiment_label_text(canvas, x0, 35.0, pw, h, config);

  double v = finite(artifact.total) ? std::fabs(artifact.total) : 0.0;
  for (const auto* list : {&groups, &components}) {
    for (const auto& g : *list) {
      if (finite(g.impact)) v = std::max(v, std::fabs(g.impact));
    }
  }
  // A numeric axis under the bars, from 0 to a little beyond the longest.
  Axis axis = linear_scale_ticks(0.0, 1.2 * std::max(v, 0.001), 5);
  axis.label = "\u0394" + config.ranking.poi_label;
  const double s = pw / axis.max;
  draw_axes(canvas, PlotRect{x0, 35.0, pw, h}, axis, Axis{}, config);
  const std::vector<Color> palette = palette_colors(config.palette);
  const double value_size = 0.85 * ts;

  const auto row = [&](double y, const std::string& label, double impact, Color color, bool bold) {
    canvas.add_text(x0 - 5.0, y, label, text_style(ts, TextAnchor::End, TextBaseline::Central, kBlack, bold));
    if (!finite(impact)) return;
    const double length = std::fabs(impact) * s;
    canvas.add_rect(x0, y - 6.6, length, 13.2, filled(color));
    canvas.add_text(x0 + length + 4.0, y, plot_number(impact, 4),
                    text_style(value_size, TextAnchor::Start, TextBaseline::Central, kBlack, bold));
  };
  const auto separator = [&](double rows_above) {
    canvas.add_line(x0, 35.0 + 22.0 * rows_above, x0 + pw, 35.0 + 22.0 * rows_above, stroke(rgb(200, 200, 200), 0.5));
  };
  for (std::size_t k = 0; k < groups.size(); ++k) {
    row(35.0 + (static_cast<double>(k) + 0.5) * 22.0, names[k], groups[k].impact,
        with_alpha(palette[k % palette.size()], 0.8), false);
  }
  for (std::size_t k = 0; k < components.size(); ++k) {
    row(35.0 + (ng + static_cast<double>(k) + 0.5) * 22.0, names[groups.size() + k], components[k].impact,
        rgb(150, 150, 150), false);
  }
  row(35.0 + (n + 0.5) * 22.0, total_label, artifact.total, rgb(60, 60, 60), true);

  if (!components.empty()) separator(ng);
  separator(n);
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
