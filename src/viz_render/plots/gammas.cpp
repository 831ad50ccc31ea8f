// Post-fit gamma parameters: one row per entry in artifact order, a point at
// the post-fit value with an error bar of its uncertainty, over a band from
// 0.75 to 1.25 on a fixed axis from 0.5 to 1.5.
#include <algorithm>

#include "core/number_text.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_gammas(const viz::GammasArtifact& artifact, const VizConfig& config) {
  const auto& entries = artifact.entries;
  if (entries.empty() ||
      std::none_of(entries.begin(), entries.end(), [](const auto& e) { return finite(e.postfit_value); })) {
    return placeholder_svg("No gamma entries");
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double n = static_cast<double>(entries.size());
  const double h = 18.0 * n;
  const double ls = 0.9 * config.font.tick_size;
  std::vector<std::string> names;
  double widest = 0.0;
  for (const auto& e : entries) {
    names.push_back(fit_text(*measurer, FontFace::Regular, e.name, ls, 0.4 * config.figure.width));
    widest = std::max(widest, measurer->text_width(FontFace::Regular, names.back(), ls).width);
  }
  const double left = 10.0 + widest + 15.0;
  const double pw = config.figure.width - (10.0 + widest) - 30.0;

  SvgCanvas canvas(std::move(*measurer), config.figure.width, std::max(100.0 + 18.0 * n, 230.0));
  experiment_label_text(canvas, left, 35.0, pw, h, config);

  const double cx = left + pw * 0.5;
  const auto pos = [&](double g) { return (g - 1.0) * pw + cx; };
  canvas.add_rect(cx - pw * 0.5 * 0.5, 35.0, pw * 0.5, h, filled(with_alpha(config.colors.band_1sigma, 0.3)));
  canvas.add_line(cx, 35.0, cx, 35.0 + h, stroke(rgb(150, 150, 150), 0.6, "6 3"));

  const Color color = config.colors.expected;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    canvas.add_text(left - 4.0, (static_cast<double>(k) + 0.5) * 18.0 + 35.0, names[k],
                    text_style(ls, TextAnchor::End, TextBaseline::Central));
  }
  // Values beyond the panel's 0.5 .. 1.5 are cut at its edges.
  canvas.add_clip_rect(left, 35.0, pw, h);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const viz::GammaEntry& e = entries[k];
    const double yk = (static_cast<double>(k) + 0.5) * 18.0 + 35.0;
    const double v = e.postfit_value;
    const double s = e.postfit_sigma;
    const double x1 = (v - s - 1.0) * pw + cx;
    const double x2 = (s + v - 1.0) * pw + cx;
    if (finite(x1) && finite(x2)) canvas.add_horizontal_error_bar(x1, x2, yk, 3.0, stroke(color, 1.0));
    if (finite(pos(v))) canvas.add_circle(pos(v), yk, MarkerStyle{color, 2.0, false, true});
  }
  canvas.pop_clip();

  for (double value : {0.5, 0.75, 1.0, 1.25, 1.5}) {
    const double x = pos(value);
    if (left <= x && x <= left + pw) {
      canvas.add_text(x, 35.0 + h + 12.0, core::format_fixed(value, 2),
                      text_style(config.font.tick_size, TextAnchor::Middle, TextBaseline::Auto));
    }
  }
  canvas.add_text(cx, 35.0 + h + 26.0, "\u03B3",
                  text_style(config.font.label_size, TextAnchor::Middle, TextBaseline::Auto));
  draw_plot_frame(canvas, PlotRect{left, 35.0, pw, h});
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
