// Nuisance-parameter pulls: one row per entry in artifact order, a bar from
// zero to the pull, a point with an error bar of the constraint, over the
// +-1 and +-2 sigma bands. The axis runs from -3 to +3, widened in whole
// units up to -5 .. +5 to hold every pull with its error bar; a pull beyond
// that is marked at the edge with an arrow and its value.
#include <algorithm>
#include <cmath>

#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

RenderResult<std::string> plot_pulls(const viz::PullsArtifact& artifact, const VizConfig& config) {
  // The parameter of interest has no constraint and so no pull: the
  // builder records it as 0 +- 1, which is not drawn.
  std::vector<const viz::PullEntry*> entries;
  for (const viz::PullEntry& e : artifact.entries) {
    if (e.kind != "poi") entries.push_back(&e);
  }
  if (entries.empty() || std::none_of(entries.begin(), entries.end(), [](const auto* e) { return finite(e->pull); })) {
    return placeholder_svg("No pull entries");
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double n = static_cast<double>(entries.size());
  const double h = 20.0 * n;
  const double ts = config.font.tick_size;
  std::vector<std::string> names;
  double widest = 0.0;
  for (const auto* e : entries) {
    names.push_back(fit_text(*measurer, FontFace::Regular, e->name, ts, 0.4 * config.figure.width));
    widest = std::max(widest, measurer->text_width(FontFace::Regular, names.back(), ts).width);
  }
  const double lw = 10.0 + widest;
  const double left = lw + 15.0;
  const double pw = config.figure.width - lw - 30.0;

  SvgCanvas canvas(std::move(*measurer), config.figure.width, 80.0 + 20.0 * n);
  experiment_label_text(canvas, left, 35.0, pw, h, config);

  std::vector<RangedPoint> points;
  for (const auto* e : entries) points.push_back({e->pull, e->pull - e->constraint, e->pull + e->constraint});
  const double half =
      std::min(symmetric_half_range(hold_points({-kPullHalfRange, kPullHalfRange}, points, 2.0 * kMaxPullHalfRange)),
               kMaxPullHalfRange);
  const double cx = 0.5 * pw + left;
  const double u = pw / (2.0 * half);
  canvas.add_rect(cx - 2.0 * u, 35.0, 4.0 * u, h, filled(with_alpha(config.colors.band_2sigma, 0.35)));
  canvas.add_rect(cx - u, 35.0, 2.0 * u, h, filled(with_alpha(config.colors.band_1sigma, 0.35)));
  canvas.add_line(cx, 35.0, cx, 35.0 + h, stroke(rgb(100, 100, 100), 0.6, "6 3"));

  for (std::size_t k = 0; k < entries.size(); ++k) {
    canvas.add_text(left - 5.0, (static_cast<double>(k) + 0.5) * 20.0 + 35.0, names[k],
                    text_style(ts, TextAnchor::End, TextBaseline::Central));
  }
  // Bars and error bars beyond the axis are cut at the frame; the points
  // beyond it are marked there.
  canvas.add_clip_rect(left, 35.0, pw, h);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const viz::PullEntry& e = *entries[k];
    const double yk = (static_cast<double>(k) + 0.5) * 20.0 + 35.0;
    const double px = u * e.pull + cx;
    if (finite(px) && std::fabs(px - cx) > 0.01) {
      const Color c = e.pull >= 0.0 ? config.colors.positive_pull : config.colors.negative_pull;
      canvas.add_rect(std::min(cx, px), yk - 6.0, std::fabs(px - cx), 12.0, filled(with_alpha(c, 0.7)));
    }
    const double x1 = (e.pull - e.constraint) * u + cx;
    const double x2 = (e.pull + e.constraint) * u + cx;
    if (finite(x1) && finite(x2)) canvas.add_horizontal_error_bar(x1, x2, yk, 3.0, stroke(kBlack, 1.0));
    if (finite(px)) canvas.add_circle(px, yk, MarkerStyle{kBlack, 2.0, false, true});
  }
  canvas.pop_clip();
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const double pull = entries[k]->pull;
    if (!finite(pull) || std::fabs(pull) <= half) continue;
    const double yk = (static_cast<double>(k) + 0.5) * 20.0 + 35.0;
    add_offscale_marker(canvas, pull > 0.0 ? Edge::Right : Edge::Left, pull > 0.0 ? left + pw : left, yk, kBlack,
                        plot_number(pull, 2), 0.8 * ts);
  }

  const int whole = static_cast<int>(half);
  for (int v = -whole; v <= whole; ++v) {
    canvas.add_text(cx + v * u, 35.0 + h + 14.0, std::to_string(v),
                    text_style(ts, TextAnchor::Middle, TextBaseline::Auto, rgb(80, 80, 80)));
  }
  canvas.add_text(cx, 35.0 + h + 28.0, kPullAxisTitle,
                  text_style(config.font.label_size, TextAnchor::Middle, TextBaseline::Auto));
  draw_plot_frame(canvas, PlotRect{left, 35.0, pw, h});
  return std::move(canvas).finish();
}

}  // namespace qx::viz_render
