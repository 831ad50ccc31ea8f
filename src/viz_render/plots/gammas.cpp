// Post-fit gamma parameters: one row per entry in artifact order, a point at
// the post-fit value with an error bar of its uncertainty, over each row's
// pre-fit band (1 +- the pre-fit uncertainty). The numeric axis holds every
// band and every point with its error bar (see hold_points); a point that
// lies further out than a readable axis allows is marked at the edge with an
// arrow and its value. On a page too short for every row, the rows are
// split into panels side by side and over pages (page_rows), each panel a
// whole plot on the same axis.
#include <algorithm>
#include <cmath>

#include "viz_render/experiment_label.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/plots/plots.hpp"

namespace qx::viz_render {

namespace {

// The band half-width when no entry has a usable pre-fit uncertainty.
constexpr double kDefaultBand = 0.25;
// The widest axis, in pre-fit widths: 1 +- 6 of the largest.
constexpr double kMaxSpanInWidths = 12.0;
// Rows of 18 and more: a few gammas take taller rows, up to 32, so that the
// rows fill a plot of 130 rather than leaving the canvas half empty.
constexpr double kGammasRowPitch = 18.0;
constexpr double kMaxRowPitch = 32.0;
constexpr double kFewRowsHeight = 130.0;
constexpr double kGammasTop = 35.0;
// Rows on a page: 14 apart.
constexpr double kGammasPageRowPitch = 14.0;
// Above and below the rows: the label, the axis, its title and the legend.
constexpr double kGammasChrome = kGammasTop + 65.0;

bool usable_width(double s) { return finite(s) && s > 0.0; }

struct GammasLayout {
  std::vector<std::string> names;
  double widest = 0.0;
  double label_size = 0.0;
  Axis x;
};

// One panel of rows [first, end) with its top left corner at (ox, oy) and
// `width` wide, rows `pitch` apart.
void draw_gammas_panel(SvgCanvas& canvas, const viz::GammasArtifact& artifact, const GammasLayout& l, std::size_t first,
                std::size_t end, double ox, double oy, double width, double pitch, const VizConfig& config) {
  const auto& entries = artifact.entries;
  const double top = oy + kGammasTop;
  const double h = pitch * static_cast<double>(end - first);
  const double ls = l.label_size;
  const double left = ox + 10.0 + l.widest + 15.0;
  const double pw = width - (10.0 + l.widest) - 30.0;
  const PlotRect rect{left, top, pw, h};
  const Axis& x = l.x;
  Axis rows;  // no ticks: the rows are categories

  experiment_label_text(canvas, left, top, pw, h, config);
  const auto pos = [&](double g) { return map_x(x, rect, g); };
  const auto row_y = [&](std::size_t k) { return (static_cast<double>(k - first) + 0.5) * pitch + top; };

  // Each row's pre-fit band; rows of equal width join into one band.
  const Color band_color = with_alpha(config.colors.band_1sigma, 0.3);
  for (std::size_t k = first; k < end; ++k) {
    const double s = usable_width(entries[k].prefit_sigma) ? entries[k].prefit_sigma : 0.0;
    if (s <= 0.0) continue;
    const double x1 = std::max(pos(1.0 - s), left);
    const double x2 = std::min(pos(1.0 + s), left + pw);
    canvas.add_rect(x1, top + pitch * static_cast<double>(k - first), x2 - x1, pitch, filled(band_color));
  }
  draw_axes(canvas, rect, x, rows, config);
  canvas.add_line(pos(1.0), top, pos(1.0), top + h, stroke(rgb(150, 150, 150), 0.6, "6 3"));

  const Color color = config.colors.expected;
  for (std::size_t k = first; k < end; ++k) {
    canvas.add_text(left - 4.0, row_y(k), l.names[k], text_style(ls, TextAnchor::End, TextBaseline::Central));
  }
  canvas.add_clip_rect(left, top, pw, h);
  for (std::size_t k = first; k < end; ++k) {
    const viz::GammaEntry& e = entries[k];
    const double v = e.postfit_value;
    const double s = e.postfit_sigma;
    const double x1 = pos(v - s);
    const double x2 = pos(v + s);
    if (finite(x1) && finite(x2)) canvas.add_horizontal_error_bar(x1, x2, row_y(k), 3.0, stroke(color, 1.0));
    if (finite(pos(v))) canvas.add_circle(pos(v), row_y(k), MarkerStyle{color, 2.0, false, true});
  }
  canvas.pop_clip();
  for (std::size_t k = first; k < end; ++k) {
    const double v = entries[k].postfit_value;
    if (!finite(v) || (v >= x.min && v <= x.max)) continue;
    add_offscale_marker(canvas, v > x.max ? Edge::Right : Edge::Left, v > x.max ? left + pw : left, row_y(k), color,
                        plot_number(v, 2), 0.8 * config.font.tick_size);
  }

  // What the band and the points are, along the bottom.
  const double ts = config.font.tick_size;
  const TextStyle legend_text = text_style(0.9 * ts, TextAnchor::Start, TextBaseline::Central);
  const double ly = top + h + 48.0;
  canvas.add_rect(left, ly - 4.0, 10.0, 8.0, filled(band_color));
  canvas.add_text(left + 14.0, ly, "Pre-fit \u00B11\u03C3", legend_text);
  const double second =
      left + 14.0 + canvas.measurer().text_width(FontFace::Regular, "Pre-fit \u00B11\u03C3", 0.9 * ts).width + 16.0;
  canvas.add_circle(second + 5.0, ly, MarkerStyle{color, 2.0, false, true});
  canvas.add_text(second + 14.0, ly, "Post-fit", legend_text);
}

// The gammas as documents: one figure, or with `separate` one document per
// page of a paged layout (all pages one under another otherwise).
RenderResult<std::vector<std::string>> render_gammas(const viz::GammasArtifact& artifact, const VizConfig& config,
                                                     bool separate) {
  const auto& entries = artifact.entries;
  if (entries.empty() ||
      std::none_of(entries.begin(), entries.end(), [](const auto& e) { return finite(e.postfit_value); })) {
    return std::vector<std::string>{placeholder_svg("No gamma entries")};
  }
  auto measurer = TextMeasurer::create();
  if (!measurer) return fail(measurer.error());

  const double n = static_cast<double>(entries.size());
  const double pitch = std::clamp(kFewRowsHeight / n, kGammasRowPitch, kMaxRowPitch);
  GammasLayout l;
  l.label_size = 0.9 * config.font.tick_size;
  for (const auto& e : entries) {
    l.names.push_back(fit_text(*measurer, FontFace::Regular, e.name, l.label_size, 0.4 * config.figure.width));
    l.widest = std::max(l.widest, measurer->text_width(FontFace::Regular, l.names.back(), l.label_size).width);
  }

  // The axis: every pre-fit band, then the post-fit points with their bars
  // as far as 1 +- 6 of the largest pre-fit width.
  double widest_band = 0.0;
  for (const auto& e : entries) {
    if (usable_width(e.prefit_sigma)) widest_band = std::max(widest_band, e.prefit_sigma);
  }
  const double band = widest_band > 0.0 ? widest_band : kDefaultBand;
  std::vector<RangedPoint> points;
  for (const auto& e : entries) {
    points.push_back({e.postfit_value, e.postfit_value - e.postfit_sigma, e.postfit_value + e.postfit_sigma});
  }
  auto [lo, hi] = hold_points({1.0 - band, 1.0 + band}, points, kMaxSpanInWidths * band);
  const double pad = 0.05 * (hi - lo);
  l.x = linear_scale_ticks(lo - pad, hi + pad, 5);
  l.x.label = "\u03B3";

  const auto paging = page_rows(config, entries.size(), kGammasChrome + pitch * n, kGammasPageRowPitch, kGammasChrome + kPageFooter,
                                10.0 + l.widest + 30.0 + 180.0);
  if (!paging) {
    // The label above, the axis, its title and the legend below.
    SvgCanvas canvas(std::move(*measurer), config.figure.width, kGammasTop + pitch * n + 65.0);
    draw_gammas_panel(canvas, artifact, l, 0, entries.size(), 0.0, 0.0, config.figure.width, pitch, config);
    auto svg = std::move(canvas).finish();
    if (!svg) return fail(std::move(svg.error()));
    return std::vector<std::string>{std::move(*svg)};
  }
  return draw_row_pages(*paging, separate, "Gammas", config,
                        [&](SvgCanvas& canvas, std::size_t first, std::size_t end, double x, double y, double width) {
                          draw_gammas_panel(canvas, artifact, l, first, end, x, y, width, kGammasPageRowPitch, config);
                        });
}

}  // namespace

RenderResult<std::string> plot_gammas(const viz::GammasArtifact& artifact, const VizConfig& config) {
  auto pages = render_gammas(artifact, config, false);
  if (!pages) return fail(std::move(pages.error()));
  return std::move(pages->front());
}

RenderResult<std::vector<std::string>> plot_gammas_pages(const viz::GammasArtifact& artifact,
                                                         const VizConfig& config) {
  return render_gammas(artifact, config, true);
}

}  // namespace qx::viz_render

