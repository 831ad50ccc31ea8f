// Nuisance-parameter pulls: one row per entry in artifact order, a bar from
// zero to the pull, a point with an error bar of the constraint, over the
// +-1 and +-2 sigma bands. The axis runs from -3 to +3, widened in whole
// units up to -5 .. +5 to hold every pull with its error bar; a pull beyond
// that is marked at the edge with an arrow and its value. On a page too
// short for every row, the rows are split into panels side by side and
// over pages (page_rows), each panel a whole plot on the same axis.
#include <algorithm>
#include <cmath>

#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

constexpr double kPullsRowPitch = 20.0;
// Rows on a page: 14 apart, their names at the tick size.
constexpr double kPullsPageRowPitch = 14.0;
constexpr double kPullsTop = 35.0;
// Above and below the rows: the label, the numbers and the axis title.
constexpr double kPullsChrome = 80.0;

struct PullsLayout {
  std::vector<const viz::PullEntry*> entries;
  std::vector<std::string> names;
  double widest = 0.0;
  double half = 0.0;
};

// One panel of rows [first, end) with its top left corner at (ox, oy) and
// `width` wide, rows `pitch` apart.
void draw_pulls_panel(SvgCanvas& canvas, const PullsLayout& l, std::size_t first, std::size_t end, double ox, double oy,
                double width, double pitch, const VizConfig& config) {
  const double ts = config.font.tick_size;
  const double h = pitch * static_cast<double>(end - first);
  const double top = oy + kPullsTop;
  const double lw = 10.0 + l.widest;
  const double left = ox + lw + 15.0;
  const double pw = width - lw - 30.0;
  experiment_label_text(canvas, left, top, pw, h, config);

  const double half = l.half;
  const double cx = 0.5 * pw + left;
  const double u = pw / (2.0 * half);
  canvas.add_rect(cx - 2.0 * u, top, 4.0 * u, h, filled(with_alpha(config.colors.band_2sigma, 0.35)));
  canvas.add_rect(cx - u, top, 2.0 * u, h, filled(with_alpha(config.colors.band_1sigma, 0.35)));
  canvas.add_line(cx, top, cx, top + h, stroke(rgb(100, 100, 100), 0.6, "6 3"));

  const auto row_y = [&](std::size_t k) { return (static_cast<double>(k - first) + 0.5) * pitch + top; };
  for (std::size_t k = first; k < end; ++k) {
    canvas.add_text(left - 5.0, row_y(k), l.names[k], text_style(ts, TextAnchor::End, TextBaseline::Central));
  }
  // Bars and error bars beyond the axis are cut at the frame; the points
  // beyond it are marked there.
  canvas.add_clip_rect(left, top, pw, h);
  const double bar = 0.3 * pitch;
  for (std::size_t k = first; k < end; ++k) {
    const viz::PullEntry& e = *l.entries[k];
    const double yk = row_y(k);
    const double px = u * e.pull + cx;
    if (finite(px) && std::fabs(px - cx) > 0.01) {
      const Color c = e.pull >= 0.0 ? config.colors.positive_pull : config.colors.negative_pull;
      canvas.add_rect(std::min(cx, px), yk - bar, std::fabs(px - cx), 2.0 * bar, filled(with_alpha(c, 0.7)));
    }
    const double x1 = (e.pull - e.constraint) * u + cx;
    const double x2 = (e.pull + e.constraint) * u + cx;
    if (finite(x1) && finite(x2)) canvas.add_horizontal_error_bar(x1, x2, yk, 3.0, stroke(kBlack, 1.0));
    if (finite(px)) canvas.add_circle(px, yk, MarkerStyle{kBlack, 2.0, false, true});
  }
  canvas.pop_clip();
  for (std::size_t k = first; k < end; ++k) {
    const double pull = l.entries[k]->pull;
    if (!finite(pull) || std::fabs(pull) <= half) continue;
    add_offscale_marker(canvas, pull > 0.0 ? Edge::Right : Edge::Left, pull > 0.0 ? left + pw : left, row_y(k),
                        kBlack, plot_number(pull, 2), 0.8 * ts);
  }

  const int whole = static_cast<int>(half);
  for (int v = -whole; v <= whole; ++v) {
    canvas.add_text(cx + v * u, top + h + 14.0, std::to_string(v),
                    text_style(ts, TextAnchor::Middle, TextBaseline::Auto, rgb(80, 80, 80)));
  }
  canvas.add_text(cx, top + h + 28.0, kPullAxisTitle,
                  text_style(config.font.label_size, TextAnchor::Middle, TextBaseline::Auto));
  draw_plot_frame(canvas, PlotRect{left, top, pw, h});
}

// The pulls as documents: one figure, or with `separate` one document per
// page of a paged layout (all pages one under another otherwise).
RenderResult<std::vector<std::string>> render_pulls(const viz::PullsArtifact& artifact, const VizConfig& config,
                                                    bool separate) {
  // The parameter of interest has no constraint and so no pull: the
  // builder records it as 0 +- 1, which is not drawn.
  PullsLayout l;
  for (const viz::PullEntry& e : artifact.entries) {
    if (e.kind != "poi") l.entries.push_back(&e);
  }
  if (l.entries.empty() ||
      std::none_of(l.entries.begin(), l.entries.end(), [](const auto* e) { return finite(e->pull); })) {
    return std::vector<std::string>{placeholder_svg("No pull entries")};
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double ts = config.font.tick_size;
  for (const auto* e : l.entries) {
    l.names.push_back(fit_text(*measurer, FontFace::Regular, e->name, ts, 0.4 * config.figure.width));
    l.widest = std::max(l.widest, measurer->text_width(FontFace::Regular, l.names.back(), ts).width);
  }
  std::vector<RangedPoint> points;
  for (const auto* e : l.entries) points.push_back({e->pull, e->pull - e->constraint, e->pull + e->constraint});
  l.half = std::min(symmetric_half_range(hold_points({-kPullHalfRange, kPullHalfRange}, points, 2.0 * kMaxPullHalfRange)),
                    kMaxPullHalfRange);

  const std::size_t n = l.entries.size();
  const auto paging = page_rows(config, n, kPullsChrome + kPullsRowPitch * static_cast<double>(n), kPullsPageRowPitch,
                                kPullsChrome + kPageFooter, 10.0 + l.widest + 30.0 + 180.0);
  if (!paging) {
    SvgCanvas canvas(std::move(*measurer), config.figure.width, kPullsChrome + kPullsRowPitch * static_cast<double>(n));
    draw_pulls_panel(canvas, l, 0, n, 0.0, 0.0, config.figure.width, kPullsRowPitch, config);
    auto svg = std::move(canvas).finish();
    if (!svg) return fail(std::move(svg.error()));
    return std::vector<std::string>{std::move(*svg)};
  }
  return draw_row_pages(*paging, separate, "Parameters", config,
                        [&](SvgCanvas& canvas, std::size_t first, std::size_t end, double x, double y, double width) {
                          draw_pulls_panel(canvas, l, first, end, x, y, width, kPullsPageRowPitch, config);
                        });
}

}  // namespace

RenderResult<std::string> plot_pulls(const viz::PullsArtifact& artifact, const VizConfig& config) {
  auto pages = render_pulls(artifact, config, false);
  if (!pages) return fail(std::move(pages.error()));
  return std::move(pages->front());
}

RenderResult<std::vector<std::string>> plot_pulls_pages(const viz::PullsArtifact& artifact, const VizConfig& config) {
  return render_pulls(artifact, config, true);
}

}  // namespace qx::viz_render
