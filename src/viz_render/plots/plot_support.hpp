// Pieces the plot functions share: the margin rule of the plots with
// numeric axes, finite-value helpers (a value that is not finite has no
// position: its marks are left out, and axis ranges come from finite values
// only), polylines and bands split at non-finite points, and the refusal of
// lists too short for a plot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viz/config/viz_config.hpp"
#include "viz_render/canvas.hpp"
#include "viz_render/layout/axes.hpp"
#include "viz_render/render_error.hpp"

namespace qx::viz_render {

// "(θ̂ − θ₀) / Δθ" (theta with a combining circumflex, a minus sign, a
// subscript zero): the pull axis title of the pulls and ranking plots.
inline constexpr const char* kPullAxisTitle = "(\u03B8\u0302 \u2212 \u03B8\u2080) / \u0394\u03B8";

inline bool finite(double v) { return v - v == 0.0; }
inline bool finite_point(const Point& p) { return finite(p.first) && finite(p.second); }

std::optional<double> first_finite(std::span<const double> values);
std::optional<double> last_finite(std::span<const double> values);

// The range an axis takes from the first and last finite values of a list
// (the stored order, not the smallest and largest): `empty` for an empty
// list, none for a list without any finite value.
std::optional<std::pair<double, double>> end_range(std::span<const double> values, std::pair<double, double> empty);

// The largest of `start` and the finite values.
double finite_max(double start, std::span<const double> values);

// The widest tick label of the axis in the regular face at `size`; 0 when
// it has none.
double widest_tick_label(const TextMeasurer& measurer, const Axis& axis, double size);

// A linear scale that keeps the range [lo, hi] as given (not widened to
// whole steps): the round ticks of linear_scale_ticks that fall inside it.
Axis fixed_range_ticks(double lo, double hi, std::size_t n);

// The x axis of a histogram: from the first to the last bin edge exactly
// (fixed_range_ticks) when they are apart and ascending, else as
// linear_scale_ticks draws it.
Axis bin_edge_axis(double first, double last, std::size_t n);

// The plot area of a figure of w x h with numeric axes: room left for the
// y tick labels (measured at the tick size) and, when given, the y title;
// room above for the experiment label when its name is set; room below for
// the x tick labels and, when given, the x title; 15 at the right. At least
// 50 x 50.
PlotRect numeric_plot_rect(const TextMeasurer& measurer, const Axis& y, bool x_title, bool y_title,
                           const viz::VizConfig& config, double w, double h);

// The top margin of a plot with numeric axes: room for the experiment label.
double label_top_margin(const viz::VizConfig& config);

// Whether a channel's data are drawn blinded: the artifact says so, or the
// configuration's channels.NAME.blinded does.
bool channel_blinded(const viz::VizConfig& config, const std::string& channel, std::optional<bool> artifact_says);

// The opening shared by the plots with numeric axes on a canvas of the
// figure's size: the plot area by numeric_plot_rect (titles where the axes
// have labels), the experiment label, the axes, then the area's clip
// rectangle (nothing refers to it; the caller pops it when its data are
// drawn).
struct NumericPlot {
  SvgCanvas canvas;
  PlotRect rect;
};
NumericPlot open_numeric_plot(TextMeasurer measurer, const Axis& x, const Axis& y, const viz::VizConfig& config);

// An open polyline through each run of finite points; one polyline without
// points when there are no points at all.
void add_polyline_runs(SvgCanvas& canvas, const std::vector<Point>& points, const StrokeStyle& style);

// A band over each run of at least two indices whose x, a and b are all
// finite (the three spans have one length).
void add_band_runs(SvgCanvas& canvas, std::span<const double> xs, std::span<const double> ys_a,
                   std::span<const double> ys_b, const ShapeStyle& style);

// A value with its error bar, as a value axis must hold it: the centre and
// the bar's two ends.
struct RangedPoint {
  double centre = 0.0;
  double lo = 0.0;
  double hi = 0.0;
};

// The range of a value axis that shows every point: `base` widened to hold
// every finite point with its whole error bar when that span stays within
// `max_span`; else widened to hold every point's centre within `max_span`
// (the bars run on to the edge); else `base` widened by the points (bars
// included) that fall in the window of width `max_span` about the base's
// middle, and the points outside it are marked at the edge
// (add_offscale_marker). Non-finite values are left out.
std::pair<double, double> hold_points(std::pair<double, double> base, std::span<const RangedPoint> points,
                                      double max_span);

// Pull axes (pulls and ranking plots): symmetric about 0 in whole units of
// one standard deviation, at least the plot's own half range, widened to
// hold the points up to kMaxPullHalfRange.
inline constexpr double kPullHalfRange = 3.0;
inline constexpr double kMaxPullHalfRange = 5.0;

// The smallest whole number at least as large as both ends' magnitudes.
double symmetric_half_range(std::pair<double, double> range);

// The edge of a plot area where an off-scale mark sits.
enum class Edge : std::uint8_t { Left, Right, Top, Bottom };

// The mark of a point that lies beyond the plot area: a small filled
// triangle whose tip touches the edge at (x, y) and points outwards, in
// `color`, with the point's value written beside it at `size` when `value`
// is not empty.
void add_offscale_marker(SvgCanvas& canvas, Edge edge, double x, double y, Color color, const std::string& value,
                         double size);

// A list plot's rows laid out for a page (output.page_size) when they do
// not fit one at a legible size: panels of at most rows_per_panel rows, each
// a whole plot, `columns` of them side by side on a page, on as many pages
// as the rows need; a page is the page's room inside its margins.
struct RowPaging {
  std::size_t rows = 0;
  std::size_t rows_per_panel = 0;
  std::size_t columns = 1;
  std::size_t pages = 1;
  double page_width = 0.0;
  double page_height = 0.0;
  double panel_width = 0.0;
};

// The height of the line under each page that names its rows and the page.
inline constexpr double kPageFooter = 14.0;

// None without a page, or when the plot's own canvas (natural_height high)
// fits the page's room: it is then drawn as one figure. Else rows of
// `pitch` in panels whose frame (label, axis, title, footer) takes `chrome`,
// each at least `min_panel_width` wide.
std::optional<RowPaging> page_rows(const viz::VizConfig& config, std::size_t rows, double natural_height,
                                   double pitch, double chrome, double min_panel_width);

// The rows of panel `panel` (counted across pages): [first, end).
std::pair<std::size_t, std::size_t> panel_rows(const RowPaging& paging, std::size_t panel);

// The line at the bottom right of page `page` (from 0) of a paged list on a
// canvas whose page starts at `top`: which rows it holds, of how many, and
// which page of how many it is.
void add_page_footer(SvgCanvas& canvas, const RowPaging& paging, std::size_t page, double top, std::string_view what,
                     const viz::VizConfig& config);

// Draws rows [first, end) of a paged list as one panel at (x, y), `width`
// wide.
using PanelDrawer =
    std::function<void(SvgCanvas& canvas, std::size_t first, std::size_t end, double x, double y, double width)>;

// The pages of a paged list: on each page its panels side by side and the
// footer naming `what`. With `separate` each page is a document of its own;
// else the pages stack on one canvas, one under another.
RenderResult<std::vector<std::string>> draw_row_pages(const RowPaging& paging, bool separate, std::string_view what,
                                                      const viz::VizConfig& config, const PanelDrawer& draw);

// Layout refusal of a list shorter than the plot needs.
RenderError short_list(std::string_view list, std::size_t have, std::size_t need);

// Checks that `list` holds at least `need` values.
template <class T>
std::optional<RenderError> require_length(std::string_view name, const std::vector<T>& list, std::size_t need) {
  if (list.size() >= need) return std::nullopt;
  return short_list(name, list.size(), need);
}

// Text style shorthand: regular, black unless given.
TextStyle text_style(double size, TextAnchor anchor, TextBaseline baseline, Color color = kBlack, bool bold = false);

inline StrokeStyle stroke(Color color, double width, std::optional<std::string> dash = std::nullopt) {
  return StrokeStyle{std::move(dash), color, width};
}

inline ShapeStyle filled(Color fill) { return ShapeStyle{fill, std::nullopt, 1.0, 1.0}; }

}  // namespace qx::viz_render
