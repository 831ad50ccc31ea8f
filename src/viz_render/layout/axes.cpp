/*
 * Builds an Axis from a value range, maps values through it into a rectangle, and draws it. A
 * scale function widens the range to whole steps or decades and stores ticks, labels and ends; the
 * caller then sets the title. From there fraction() is the one place where a value becomes a
 * position: map_x and map_y scale its result, and both the drawing code and project_points go
 * through them, so curves and ticks line up. Nothing is clamped to the rectangle, so draw_axes
 * skips ticks that fall outside.
 */
#include "viz_render/layout/axes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/number_text.hpp"
#include "viz_render/plot_number.hpp"

namespace qx::viz_render {

namespace {

// Keeps logarithms finite: zero, negative values and NaN all become 1e-20, NaN because its
// comparison is false.
double at_least_tiny(double v) { return v >= 1e-20 ? v : 1e-20; }

// Truncation toward zero to a 64-bit integer, saturating; NaN gives 0.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this bound rounds up to 2^63, so the cast below sees only values that a 64-bit
  // integer can hold; casting any other is undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int32_t saturating_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Each superscript digit is a UTF-8 string of several bytes, hence a table of strings and not of
// characters: -3 gives "10", the raised minus, then the raised 3.
std::string power_of_ten_label(std::int64_t p) {
  static constexpr const char* kDigits[10] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                              "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string out = "10";
  if (p < 0) out += "\u207B";
  const std::string digits = std::to_string(p < 0 ? -p : p);
  for (char c : digits) out += kDigits[c - '0'];
  return out;
}

StrokeStyle solid(Color color, double width) { return StrokeStyle{std::nullopt, color, width}; }

}  // namespace

// Works leftwards from the tick ends: 4 to the labels, the labels, 5 more, then a quarter of the
// title size for descenders. With r.x 60, outward ticks of 5, labels 20 wide and title size 12 the
// baseline is at 60 - 5 - 4 - 20 - 5 - 3 = 23.
double y_title_x(const PlotRect& r, const Axis& /*y*/, double widest_tick_label, const viz::VizConfig& config) {
  const double base = config.axes.tick_direction == "in" ? r.x : r.x - config.axes.tick_length;
  return base - 4.0 - widest_tick_label - 5.0 - 0.25 * config.font.label_size;
}

// Must use the same gaps as y_title_x. The numbers of its example give 5 + 4 + 20 + 5 + 15 + 4 =
// 53.
double y_title_room(double widest_tick_label, const viz::VizConfig& config) {
  const double ticks = config.axes.tick_direction == "in" ? 0.0 : config.axes.tick_length;
  // Tick gap, labels, gap, the title's line (ascender and descender) and 4 to the edge.
  return ticks + 4.0 + widest_tick_label + 5.0 + 1.25 * config.font.label_size + 4.0;
}

// Gives 0 at min and 1 at max, and goes below 0 or above 1 for values outside them. Equal ends
// divide by zero, so callers must expect a result that is not finite. On a log axis from 0.001 to
// 1, the value 0.05 lies at about 0.57.
double Axis::fraction(double v) const {
  if (!log) return (v - min) / (max - min);
  const double lo = std::log(at_least_tiny(min));
  return (std::log(at_least_tiny(v)) - lo) / (std::log(at_least_tiny(max)) - lo);
}

double map_x(const Axis& axis, const PlotRect& rect, double v) { return rect.x + axis.fraction(v) * rect.width; }

double map_y(const Axis& axis, const PlotRect& rect, double v) {
  // Subtracted from the bottom edge because y grows downwards: with y 10, height 200 and fraction
  // 0.25 the result is 210 - 50 = 160.
  return rect.y + rect.height - axis.fraction(v) * rect.height;
}

double axis_value(double v) {
  if (v > kMaxAxisValue) return kMaxAxisValue;
  if (v < -kMaxAxisValue) return -kMaxAxisValue;
  return v;
}

// Picks the step from the wanted tick spacing, then moves both ends outwards to multiples of it.
// For 0.3 to 9.7 with n = 6 the raw spacing is 1.88, the step 2, and the ticks run 0, 2, 4, 6, 8,
// 10. A NaN end makes lo, hi and step NaN, so both loops end at once and the axis has no ticks.
Axis linear_scale_ticks(double min, double max, std::size_t n) {
  min = axis_value(min);
  max = axis_value(max);
  Axis axis;
  double lo = 0.0;
  double hi = 0.0;
  double step = 1.0;
  if (std::fabs(max - min) < 1e-15) {
    lo = min - 1.0;
    hi = max + 1.0;
  } else {
    // At least 2, so that the division by m - 1 below never divides by zero.
    const double m = static_cast<double>(std::max<std::size_t>(n, 2));
    const double raw = (max - min) / (m - 1.0);
    const double magnitude = std::pow(10.0, std::floor(std::log10(std::fabs(raw))));
    const double r = raw / magnitude;
    // r is the raw spacing scaled to about 1 to 10; the limits choose the nearby round factor, and
    // above 7.5 that is the next power of ten.
    const double factor = r <= 1.5 ? 1.0 : r <= 3.5 ? 2.0 : r <= 7.5 ? 5.0 : 10.0;
    step = factor * magnitude;
    lo = std::floor(min / step) * step;
    hi = std::ceil(max / step) * step;
  }
  // The decimals needed to tell neighbouring ticks apart: step 0.2 gives 1, step 0.05 gives 2.
  // Steps of 1 or more need none, and a step that is not finite also ends up with none.
  const double d_raw = -std::floor(std::log10(step));
  const int decimals = std::isfinite(d_raw) && d_raw > 0.0 ? static_cast<int>(std::min(d_raw, 65535.0)) : 0;

  // Repeated addition drifts (three times 0.1 comes out just above 0.3), so a hundredth of a step
  // of slack keeps the last tick.
  const double major_limit = hi + 0.01 * step;
  for (double v = lo; v <= major_limit && axis.ticks.size() < kMaxTicks;) {
    axis.ticks.push_back(v);
    if (step >= 1.0 || decimals == 0) {
      if (std::fabs(v) < 0.01 * step) {
        axis.tick_labels.push_back("0");
      } else if (std::fabs(v) >= 9223372036854775807.0) {
        axis.tick_labels.push_back(core::format_debug(v));  // beyond what a 64-bit integer writes
      } else {
        axis.tick_labels.push_back(std::to_string(saturating_i64(v)));
      }
    } else {
      axis.tick_labels.push_back(plot_number(v, decimals));
    }
    const double next = v + step;
    if (next == v) break;  // the step no longer moves the value
    v = next;
  }

  // Five parts per step leave four minor ticks between two major ones; step 2 puts them 0.4 apart.
  const double s = step / 5.0;
  const double minor_limit = hi + 0.01 * s;
  // Counts the positions tried, not the ticks kept, so positions skipped for lying on a major tick
  // also use up the limit.
  std::size_t visited = 0;
  for (double v = lo; v <= minor_limit && visited < kMaxTicks; ++visited) {
    // Compared with a tolerance because the two loops add different steps and reach the same value
    // with different rounding.
    const bool on_major =
        std::any_of(axis.ticks.begin(), axis.ticks.end(), [&](double t) { return std::fabs(v - t) < 0.01 * s; });
    if (!on_major) axis.minor_ticks.push_back(v);
    const double next = v + s;
    if (next == v) break;
    v = next;
  }

  // The axis takes the widened ends, so the first and last ticks fall on the rectangle's edges.
  axis.min = lo;
  axis.max = hi;
  axis.log = false;
  return axis;
}

// Widens the range to whole decades: 0.02 to 3 gives exponents -2 to 1, so major ticks at 0.01,
// 0.1, 1 and 10.
Axis log_scale_ticks(double min, double max) {
  Axis axis;
  const std::int32_t a = saturating_i32(std::floor(std::log10(at_least_tiny(min))));
  const std::int32_t b = saturating_i32(std::ceil(std::log10(at_least_tiny(max))));
  // p is 64 bits wide so that ++p cannot overflow when b is the largest 32-bit value.
  for (std::int64_t p = a; p <= b && axis.ticks.size() < kMaxTicks; ++p) {
    axis.ticks.push_back(std::pow(10.0, static_cast<double>(p)));
    axis.tick_labels.push_back(power_of_ten_label(p));
    // Minor ticks are those of the decade below each major tick, so none lies above the last one.
    const double below = std::pow(10.0, static_cast<double>(p - 1));
    for (int i = 2; i <= 9; ++i) {
      const double v = i * below;
      // Drops minor ticks far from the data: for 0.02 to 3, only those strictly between 0.01 and 6
      // stay.
      if (min / 2.0 < v && v < 2.0 * max) axis.minor_ticks.push_back(v);
    }
  }
  axis.min = std::pow(10.0, static_cast<double>(a));
  axis.max = std::pow(10.0, static_cast<double>(b));
  axis.log = true;
  return axis;
}

void draw_plot_frame(SvgCanvas& canvas, const PlotRect& r) {
  const double bottom = r.y + r.height;
  const double right = r.x + r.width;
  const StrokeStyle frame = solid(kBlack, 0.8);
  canvas.add_line(r.x, r.y, right, r.y, frame);
  canvas.add_line(r.x, bottom, right, bottom, frame);
  canvas.add_line(r.x, r.y, r.x, bottom, frame);
  canvas.add_line(right, r.y, right, bottom, frame);
}

void draw_axes(SvgCanvas& canvas, const PlotRect& r, const Axis& x_axis, const Axis& y_axis,
               const viz::VizConfig& config) {
  const viz::AxesConfig& axes = config.axes;
  const bool inward = axes.tick_direction == "in";
  const double L = axes.tick_length;
  const double M = axes.minor_tick_length;
  const double bottom = r.y + r.height;
  const double right = r.x + r.width;
  const StrokeStyle grid{std::string("3 3"), with_alpha(config.grid.color, config.grid.alpha), 0.5};
  const StrokeStyle major = solid(kBlack, 0.6);
  const StrokeStyle minor = solid(kBlack, 0.4);
  const double tick_size = config.font.tick_size;

  draw_plot_frame(canvas, r);

  // Half a unit of slack keeps ticks that rounding puts just past an edge. The finite test is
  // needed because NaN would pass both comparisons.
  const auto outside_x = [&](double px) { return !std::isfinite(px) || px < r.x - 0.5 || px > right + 0.5; };
  const auto outside_y = [&](double py) { return !std::isfinite(py) || py < r.y - 0.5 || py > bottom + 0.5; };
  // Labels and title are placed from the tick ends: the edge itself for inward ticks, a tick
  // length further out otherwise.
  const double x_base = inward ? bottom : bottom + L;
  for (std::size_t i = 0; i < x_axis.ticks.size(); ++i) {
    const double px = map_x(x_axis, r, x_axis.ticks[i]);
    if (outside_x(px)) continue;
    // No grid line over the frame's own sides.
    if (config.grid.show && std::fabs(px - r.x) > 0.5 && std::fabs(px - right) > 0.5) {
      canvas.add_line(px, r.y, px, bottom, grid);
    }
    if (inward) {
      canvas.add_line(px, bottom, px, bottom - L, major);
      if (axes.show_top_ticks) canvas.add_line(px, r.y, px, r.y + L, major);
    } else {
      canvas.add_line(px, bottom, px, bottom + L, major);
      if (axes.show_top_ticks) canvas.add_line(px, r.y, px, r.y - L, major);
    }
    // A tick with a missing or empty label still gets its mark and grid line.
    if (i < x_axis.tick_labels.size() && !x_axis.tick_labels[i].empty()) {
      // 5 below the axis: clear of the lowest y label beside the corner.
      canvas.add_text(px, x_base + 5.0, x_axis.tick_labels[i],
                      TextStyle{tick_size, kBlack, TextAnchor::Middle, TextBaseline::Hanging, false, false, {}});
    }
  }
  for (double v : x_axis.minor_ticks) {
    const double px = map_x(x_axis, r, v);
    if (outside_x(px)) continue;
    canvas.add_line(px, bottom, px, inward ? bottom - M : bottom + M, minor);
  }

  const double y_base = inward ? r.x : r.x - L;
  for (std::size_t i = 0; i < y_axis.ticks.size(); ++i) {
    const double py = map_y(y_axis, r, y_axis.ticks[i]);
    if (outside_y(py)) continue;
    if (config.grid.show && std::fabs(py - r.y) > 0.5 && std::fabs(py - bottom) > 0.5) {
      canvas.add_line(r.x, py, right, py, grid);
    }
    if (inward) {
      canvas.add_line(r.x, py, r.x + L, py, major);
      if (axes.show_right_ticks) canvas.add_line(right, py, right - L, py, major);
    } else {
      canvas.add_line(r.x, py, r.x - L, py, major);
      if (axes.show_right_ticks) canvas.add_line(right, py, right + L, py, major);
    }
    if (i < y_axis.tick_labels.size() && !y_axis.tick_labels[i].empty()) {
      canvas.add_text(y_base - 4.0, py, y_axis.tick_labels[i],
                      TextStyle{tick_size, kBlack, TextAnchor::End, TextBaseline::Central, false, false, {}});
    }
  }
  for (double v : y_axis.minor_ticks) {
    const double py = map_y(y_axis, r, v);
    if (outside_y(py)) continue;
    canvas.add_line(r.x, py, inward ? r.x + M : r.x - M, py, minor);
  }

  const double label_size = config.font.label_size;
  if (!x_axis.label.empty()) {
    // The title's baseline is set from the tick size: with x_base 305 and tick size 10 the labels
    // hang from 310 and the baseline is at 329.
    canvas.add_script_text(r.x + r.width / 2.0, x_base + tick_size + 14.0, x_axis.label,
                           TextStyle{label_size, kBlack, TextAnchor::Middle, TextBaseline::Auto, false, false, {}});
  }
  if (!y_axis.label.empty()) {
    // Beside the widest tick label drawn, with room for the title's
    // descenders: the baseline of the turned text is its right-hand edge.
    double widest = 0.0;
    for (std::size_t i = 0; i < y_axis.ticks.size() && i < y_axis.tick_labels.size(); ++i) {
      // Same test as in the drawing loop, so a label that was skipped cannot push the title
      // outwards.
      if (outside_y(map_y(y_axis, r, y_axis.ticks[i]))) continue;
      widest =
          std::max(widest, canvas.measurer().text_width(FontFace::Regular, y_axis.tick_labels[i], tick_size).width);
    }
    canvas.add_script_text(y_title_x(r, y_axis, widest, config), r.y + r.height / 2.0, y_axis.label,
                           TextStyle{label_size, kBlack, TextAnchor::Middle, TextBaseline::Auto, false, false, -90.0});
  }
}

std::vector<Point> project_points(std::span<const double> xs, std::span<const double> ys, const Axis& x, const Axis& y,
                                  const PlotRect& rect) {
  const std::size_t n = std::min(xs.size(), ys.size());
  std::vector<Point> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Keeps zero and negative values finite on a log axis. On one from 0.001 to 1 the raised value
    // lands a third of the height below the rectangle, so the curve leaves through the bottom
    // edge. NaN passes unchanged.
    const double yv = ys[i] < 1e-4 ? 1e-4 : ys[i];
    out.emplace_back(map_x(x, rect, xs[i]), map_y(y, rect, yv));
  }
  return out;
}

}  // namespace qx::viz_render
