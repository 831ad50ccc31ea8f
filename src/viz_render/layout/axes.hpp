// The shared axis layer: tick positions and texts for linear and logarithmic
// ranges, the mapping of values into a plot rectangle, and the frame, grid,
// ticks, tick labels and titles drawn with the configuration's axes, grid
// and font settings.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "viz/config/viz_config.hpp"
#include "viz_render/canvas.hpp"

namespace qx::viz_render {

// A plot area in user units, y growing downwards; its bottom edge is at
// y + height.
struct PlotRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct Axis {
  std::string label;                     // title; nothing is drawn when empty
  std::vector<double> ticks;             // major tick values, ascending
  std::vector<std::string> tick_labels;  // one per major tick
  std::vector<double> minor_ticks;
  double min = 0.0;  // the value range that fills the rectangle
  double max = 1.0;
  bool log = false;

  // The fraction of the range at v: linear, or by natural logarithms with
  // v, min and max raised to at least 1e-20.
  double fraction(double v) const;
};

// Horizontal and vertical positions of a value in the rectangle (values
// grow upwards).
double map_x(const Axis& axis, const PlotRect& rect, double v);
double map_y(const Axis& axis, const PlotRect& rect, double v);

// The most ticks one loop of linear_scale_ticks adds. A step too small to
// move its value (a very narrow range for its magnitude) also ends a loop.
inline constexpr std::size_t kMaxTicks = 10000;

// The largest magnitude a linear axis reaches. Ranges, steps and positions
// are differences and multiples of the ends, so ends held to this stay
// finite however large (or infinite) the values a plot puts on the axis;
// values beyond it lie off the axis, as any value beyond its ends does.
inline constexpr double kMaxAxisValue = 1e300;

// `v` held to [-kMaxAxisValue, kMaxAxisValue]; NaN stays NaN.
double axis_value(double v);

// A linear scale over [min, max] (both held by axis_value) with a round
// step (1, 2 or 5 times a power of ten) for about n ticks; the range widens
// to whole steps. A range narrower than 1e-15 becomes min - 1 .. max + 1
// with step 1. Tick labels of whole steps beyond the 64-bit integers are
// written in exponent form ("1e300").
Axis linear_scale_ticks(double min, double max, std::size_t n);

// A logarithmic scale with one major tick per power of ten (labelled 10
// with a superscript exponent) and minor ticks at 2..9 times each power.
Axis log_scale_ticks(double min, double max);

// Frame, then per major tick its grid line, mark(s) and label, minor ticks,
// and the two titles, whose "_{...}" and "^{...}" are drawn as sub- and
// superscripts (SvgCanvas::add_script_text).
void draw_axes(SvgCanvas& canvas, const PlotRect& rect, const Axis& x, const Axis& y, const viz::VizConfig& config);

// The position of the turned y title's baseline left of the rectangle, and
// the room left of the rectangle that the y tick labels and that title
// take, given the widest y tick label at the tick size.
double y_title_x(const PlotRect& rect, const Axis& y, double widest_tick_label, const viz::VizConfig& config);
double y_title_room(double widest_tick_label, const viz::VizConfig& config);

// The frame alone: four black lines 0.8 wide (top, bottom, left, right).
void draw_plot_frame(SvgCanvas& canvas, const PlotRect& rect);

// Positions of (xs[i], ys[i]) for i below the shorter length, with y values
// below 1e-4 raised to 1e-4 first.
std::vector<Point> project_points(std::span<const double> xs, std::span<const double> ys, const Axis& x, const Axis& y,
                                  const PlotRect& rect);

}  // namespace qx::viz_render
