/*
 * Turns lists of values into axis ranges and margins, splits long lists over pages, and draws
 * marks on an SvgCanvas. For a numeric plot, the value helpers yield a range, a tick function
 * makes an Axis of it, and open_numeric_plot measures the labels, places the plot area and returns
 * a canvas with its clip still open. For a paged list, page_rows fixes a RowPaging once, and
 * draw_row_pages and add_page_footer both read row ranges from it through panel_rows, so the drawn
 * rows and the footer agree. Nothing is kept between calls: state lives in the canvas and the
 * RowPaging passed in.
 */
#include "viz_render/plots/plot_support.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viz_render/convert/svg_convert.hpp"
#include "viz_render/experiment_label.hpp"

namespace qx::viz_render {

std::optional<double> first_finite(std::span<const double> values) {
  for (double v : values) {
    if (finite(v)) return v;
  }
  return std::nullopt;
}

std::optional<double> last_finite(std::span<const double> values) {
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (finite(*it)) return *it;
  }
  return std::nullopt;
}

// An empty list and a list without finite values give different results, so a caller can draw a
// default axis for the first and refuse the second. The pair is not sorted: {NaN, 2, 5, 1} gives
// (2, 1).
std::optional<std::pair<double, double>> end_range(std::span<const double> values, std::pair<double, double> empty) {
  if (values.empty()) return empty;
  const auto first = first_finite(values);
  if (!first) return std::nullopt;
  // Dereferencing last_finite is valid here because first_finite has already found a value in the
  // same list.
  return std::pair{*first, *last_finite(values)};
}

double finite_max(double start, std::span<const double> values) {
  double m = start;
  for (double v : values) {
    // The finite test is needed for +infinity, which would otherwise win the comparison; a NaN
    // fails it anyway.
    if (finite(v) && v > m) m = v;
  }
  return m;
}

double widest_tick_label(const TextMeasurer& measurer, const Axis& axis, double size) {
  double w = 0.0;
  for (const std::string& label : axis.tick_labels) {
    w = std::max(w, measurer.text_width(FontFace::Regular, label, size).width);
  }
  return w;
}

Axis fixed_range_ticks(double lo, double hi, std::size_t n) {
  lo = axis_value(lo);
  hi = axis_value(hi);
  Axis a = linear_scale_ticks(lo, hi, n);
  // The slack is relative to the span, so a tick that rounding puts just past an end, such as
  // 0.30000000000000004 on a range ending at 0.3, is kept.
  const double slack = 1e-9 * (hi - lo);
  std::vector<double> ticks;
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    if (a.ticks[i] < lo - slack || a.ticks[i] > hi + slack) continue;
    ticks.push_back(a.ticks[i]);
    // Ticks and labels are matched by index, so both are filtered in the same pass. The size check
    // allows for an axis with fewer labels than ticks.
    if (i < a.tick_labels.size()) labels.push_back(a.tick_labels[i]);
  }
  std::erase_if(a.minor_ticks, [&](double v) { return v < lo - slack || v > hi + slack; });
  a.ticks = std::move(ticks);
  a.tick_labels = std::move(labels);
  // The limits are set back to the requested ends, as the scale may have been widened to whole
  // steps. With ticks at 0, 2, ... 10 for a range of 0.5 to 9.5, only 2 to 8 remain and the axis
  // still runs from 0.5 to 9.5.
  a.min = lo;
  a.max = hi;
  return a;
}

Axis bin_edge_axis(double first, double last, std::size_t n) {
  // Equal or descending edges must not reach fixed_range_ticks: with last below first its slack is
  // negative and its filter would drop every tick. A NaN difference also fails the test and takes
  // the second branch.
  return last - first > 1e-15 ? fixed_range_ticks(first, last, n) : linear_scale_ticks(first, last, n);
}

double label_top_margin(const viz::VizConfig& config) {
  // With a label size of 12 and a name set, the margin is 1.3 * 12 + 20 = 35.6.
  return config.experiment.name.empty() ? 12.0 : 1.3 * config.font.label_size + 20.0;
}

bool channel_blinded(const viz::VizConfig& config, const std::string& channel, std::optional<bool> artifact_says) {
  // Either source can blind a channel, but neither can lift the other's blinding: an artifact that
  // says false still falls through to the configuration.
  if (artifact_says.value_or(false)) return true;
  const auto it = config.channels.find(channel);
  return it != config.channels.end() && it->second.blinded;
}

PlotRect numeric_plot_rect(const TextMeasurer& measurer, const Axis& y, bool x_title, bool y_title,
                           const viz::VizConfig& config, double w, double h) {
  const double fl = config.font.label_size;
  const double ft = config.font.tick_size;
  const double widest = widest_tick_label(measurer, y, ft);
  double left = y.tick_labels.empty() ? 23.0 : 8.0 + widest + 15.0;
  // The title only ever widens the left margin, since the room for the tick labels stays the lower
  // bound.
  if (y_title) left = std::max(left, y_title_room(widest, config));
  const double top = label_top_margin(config);
  // With a tick size of 10 the bottom margin is 31; an x title of size 12 raises it to 49.
  double bottom = 6.0 + ft + 15.0;
  if (x_title) bottom += fl + 6.0;
  return PlotRect{left, top, std::max(w - left - 15.0, 50.0), std::max(h - top - bottom, 50.0)};
}

std::optional<RowPaging> page_rows(const viz::VizConfig& config, std::size_t rows, double natural_height,
                                   double pitch, double chrome, double min_panel_width) {
  if (!config.output.page_size || rows == 0) return std::nullopt;
  RowPaging paging;
  paging.rows = rows;
  paging.page_width = config.output.page_size->first - 2.0 * kPdfPageMargin;
  paging.page_height = config.output.page_size->second - 2.0 * kPdfPageMargin;
  if (natural_height <= paging.page_height || paging.page_width <= 0.0) return std::nullopt;
  // At least one row per panel, so the division below has a divisor above zero. A page height of
  // 700 with a chrome of 94 and a pitch of 14 leaves 43.3 pitches, hence 43 rows.
  const std::size_t per_panel =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((paging.page_height - chrome) / pitch)));
  // Rounded up, so a partly filled panel counts: 100 rows at 43 per panel make 3 panels.
  const std::size_t panels = (rows + per_panel - 1) / per_panel;
  const std::size_t fit = static_cast<std::size_t>(std::floor(paging.page_width / std::max(min_panel_width, 1.0)));
  // No more columns than panels, and at least one even when the page is narrower than
  // min_panel_width. A width of 500 with a minimum of 220 fits 2 columns, so 3 panels take 2
  // pages.
  paging.columns = std::clamp<std::size_t>(fit, 1, panels);
  paging.pages = (panels + paging.columns - 1) / paging.columns;
  // Rows shared out evenly: over the columns of a single page, else full
  // panels and a shorter last one.
  paging.rows_per_panel = paging.pages == 1 ? (rows + paging.columns - 1) / paging.columns : per_panel;
  paging.panel_width = paging.page_width / static_cast<double>(paging.columns);
  return paging;
}

// Both ends are held to the row count, so a panel past the last row comes out empty instead of out
// of range. For 100 rows at 43 per panel, panel 2 is [86, 100) and panel 3 is [100, 100).
std::pair<std::size_t, std::size_t> panel_rows(const RowPaging& paging, std::size_t panel) {
  const std::size_t first = std::min(paging.rows, panel * paging.rows_per_panel);
  return {first, std::min(paging.rows, first + paging.rows_per_panel)};
}

void add_page_footer(SvgCanvas& canvas, const RowPaging& paging, std::size_t page, double top, std::string_view what,
                     const viz::VizConfig& config) {
  // The page's range runs from the start of its first column to the end of its last. The start is
  // shown counting from 1, while the exclusive end already equals the last row's number: [86, 100)
  // reads 87 to 100.
  const std::size_t first = panel_rows(paging, page * paging.columns).first;
  const std::size_t end = panel_rows(paging, page * paging.columns + paging.columns - 1).second;
  std::string text = std::string(what) + " " + std::to_string(first + 1) + "\u2013" + std::to_string(end) + " of " +
                     std::to_string(paging.rows);
  if (paging.pages > 1) text += ", page " + std::to_string(page + 1) + " of " + std::to_string(paging.pages);
  canvas.add_text(paging.page_width - 4.0, top + paging.page_height - 4.0, std::move(text),
                  text_style(config.font.tick_size, TextAnchor::End, TextBaseline::Auto, rgb(80, 80, 80)));
}

RenderResult<std::vector<std::string>> draw_row_pages(const RowPaging& paging, bool separate, std::string_view what,
                                                      const viz::VizConfig& config, const PanelDrawer& draw) {
  std::vector<std::string> pages;
  std::optional<SvgCanvas> canvas;
  for (std::size_t page = 0; page < paging.pages; ++page) {
    // A canvas is made for the first page and again after each reset below, so separate pages each
    // get their own and stacked pages share one as tall as all of them. Each canvas takes
    // ownership of its measurer, hence a new one every time.
    if (!canvas) {
      auto measurer = TextMeasurer::create();
      if (!measurer) return fail(measurer.error());
      canvas.emplace(std::move(*measurer), paging.page_width,
                     paging.page_height * static_cast<double>(separate ? 1 : paging.pages));
    }
    const double oy = separate ? 0.0 : paging.page_height * static_cast<double>(page);
    for (std::size_t c = 0; c < paging.columns; ++c) {
      const auto [first, end] = panel_rows(paging, page * paging.columns + c);
      // Panel starts never decrease, so once one panel is empty the remaining columns are too.
      if (first >= end) break;
      draw(*canvas, first, end, paging.panel_width * static_cast<double>(c), oy, paging.panel_width);
    }
    add_page_footer(*canvas, paging, page, oy, what, config);
    if (separate || page + 1 == paging.pages) {
      // Finishing consumes the canvas; the reset afterwards makes the next separate page start a
      // new one.
      auto svg = std::move(*canvas).finish();
      if (!svg) return fail(std::move(svg.error()));
      pages.push_back(std::move(*svg));
      canvas.reset();
    }
  }
  return pages;
}

NumericPlot open_numeric_plot(TextMeasurer measurer, const Axis& x, const Axis& y, const viz::VizConfig& config) {
  const double w = config.figure.width;
  const double h = config.figure.height;
  // The plot area must be measured before the measurer is moved into the canvas on the next line.
  const PlotRect rect = numeric_plot_rect(measurer, y, !x.label.empty(), !y.label.empty(), config, w, h);
  NumericPlot plot{SvgCanvas(std::move(measurer), w, h), rect};
  experiment_label_text(plot.canvas, rect.x, rect.y, rect.width, rect.height, config);
  draw_axes(plot.canvas, rect, x, y, config);
  // The clip is added after the label and axes, so it confines only what the caller draws next,
  // until pop_clip.
  plot.canvas.add_clip_rect(rect.x, rect.y, rect.width, rect.height);
  return plot;
}

// Points A, B, NaN, C give the polylines {A, B} and {C}. A list with points but none finite draws
// nothing, unlike an empty list.
void add_polyline_runs(SvgCanvas& canvas, const std::vector<Point>& points, const StrokeStyle& style) {
  if (points.empty()) {
    canvas.add_polyline({}, style);
    return;
  }
  std::vector<Point> run;
  for (const Point& p : points) {
    if (finite_point(p)) {
      run.push_back(p);
    } else if (!run.empty()) {
      canvas.add_polyline(std::move(run), style);
      // The vector has just been moved from; clearing it puts it back in a known empty state
      // before the next run.
      run.clear();
    }
  }
  if (!run.empty()) canvas.add_polyline(std::move(run), style);
}

// Both y spans are read at the indices of xs, so they must be at least as long. With six points
// and a NaN at index 2, the bands cover [0, 2) and [3, 6).
void add_band_runs(SvgCanvas& canvas, std::span<const double> xs, std::span<const double> ys_a,
                   std::span<const double> ys_b, const ShapeStyle& style) {
  const std::size_t n = xs.size();
  std::size_t start = 0;
  while (start < n) {
    while (start < n && !(finite(xs[start]) && finite(ys_a[start]) && finite(ys_b[start]))) ++start;
    std::size_t end = start;
    while (end < n && finite(xs[end]) && finite(ys_a[end]) && finite(ys_b[end])) ++end;
    if (end - start >= 2) {
      canvas.add_band(xs.subspan(start, end - start), ys_a.subspan(start, end - start),
                      ys_b.subspan(start, end - start), style);
    }
    start = end;
  }
}

std::pair<double, double> hold_points(std::pair<double, double> base, std::span<const RangedPoint> points,
                                      double max_span) {
  // `base` widened by the values of the points whose centre lies in
  // [lo, hi], each value held to that window.
  const auto widened = [&](bool with_bars, double lo, double hi) {
    std::pair<double, double> r = base;
    for (const RangedPoint& p : points) {
      if (!finite(p.centre) || p.centre < lo || p.centre > hi) continue;
      for (double v : {p.centre, with_bars ? p.lo : p.centre, with_bars ? p.hi : p.centre}) {
        if (!finite(v)) continue;
        r.first = std::min(r.first, std::max(v, lo));
        r.second = std::max(r.second, std::min(v, hi));
      }
    }
    return r;
  };
  constexpr double kAll = std::numeric_limits<double>::infinity();
  // First with the error bars, then with the centres alone, both without a window. For a base of
  // -3 to 3 and a max_span of 10, a point at 6 +- 2 spans 11 with its bar, so the second pass
  // returns -3 to 6.
  for (bool with_bars : {true, false}) {
    const auto r = widened(with_bars, -kAll, kAll);
    if (r.second - r.first <= max_span) return r;
  }
  // Too far apart: the widest readable window about the base's middle
  // holds what falls in it; the rest is marked at the edges.
  const double mid = 0.5 * (base.first + base.second);
  // The window is never narrower than the base, so the base always fits. With points at 12 and 4.8
  // +- 1 and the same base, the window is -5 to 5: 12 is passed over, the bar end 5.8 is held to
  // 5, and the result is -3 to 5.
  const double half = 0.5 * std::max(max_span, base.second - base.first);
  return widened(true, mid - half, mid + half);
}

double symmetric_half_range(std::pair<double, double> range) {
  // The small subtraction keeps rounding noise from adding a whole unit: 3.0000000001 gives 3,
  // while 3.2 gives 4.
  return std::ceil(std::max(std::fabs(range.first), std::fabs(range.second)) - 1e-9);
}

void add_offscale_marker(SvgCanvas& canvas, Edge edge, double x, double y, Color color, const std::string& value,
                         double size) {
  constexpr double kLength = 7.0;  // from the tip to the base
  constexpr double kHalf = 3.5;    // half the base
  std::vector<Point> triangle;
  TextStyle style = text_style(size, TextAnchor::Start, TextBaseline::Central, color);
  double tx = x;
  double ty = y;
  switch (edge) {
    case Edge::Right:
      triangle = {{x, y}, {x - kLength, y - kHalf}, {x - kLength, y + kHalf}};
      // At the right edge the text ends before the triangle's base and grows leftwards, so it
      // stays inside the plot area.
      style.anchor = TextAnchor::End;
      tx = x - kLength - 2.0;
      break;
    case Edge::Left:
      triangle = {{x, y}, {x + kLength, y - kHalf}, {x + kLength, y + kHalf}};
      tx = x + kLength + 2.0;
      break;
    case Edge::Top:
      triangle = {{x, y}, {x - kHalf, y + kLength}, {x + kHalf, y + kLength}};
      tx = x + kHalf + 2.0;
      ty = y + 0.5 * kLength;
      break;
    case Edge::Bottom:
      triangle = {{x, y}, {x - kHalf, y - kLength}, {x + kHalf, y - kLength}};
      tx = x + kHalf + 2.0;
      ty = y - 0.5 * kLength;
      break;
  }
  canvas.add_polygon(std::move(triangle), filled(color));
  if (value.empty()) return;
  // The value on a white ground, clear of the error bar that may run
  // beneath it.
  const double w = canvas.measurer().text_width(FontFace::Regular, value, size).width;
  // The ground needs the text's left end, which for end-anchored text lies one text width before
  // tx. It is drawn before the text, or it would cover it.
  const double x0 = style.anchor == TextAnchor::End ? tx - w : tx;
  canvas.add_rect(x0 - 1.0, ty - 0.6 * size, w + 2.0, 1.2 * size, filled(with_alpha(kWhite, 0.85)));
  canvas.add_text(tx, ty, value, style);
}

RenderError short_list(std::string_view list, std::size_t have, std::size_t need) {
  return RenderError::layout(std::string(list) + " has " + std::to_string(have) + (have == 1 ? " entry" : " entries") +
                             ", but the plot needs " + std::to_string(need));
}

TextStyle text_style(double size, TextAnchor anchor, TextBaseline baseline, Color color, bool bold) {
  // The fields are filled by position in TextStyle's order, which puts the colour before the
  // anchor, unlike this function's parameters.
  return TextStyle{size, color, anchor, baseline, bold, false, std::nullopt};
}

}  // namespace qx::viz_render
