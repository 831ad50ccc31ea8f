// Linear and logarithmic ticks, the value mapping and the axis drawing.
#include <gtest/gtest.h>

#include <cmath>

#include "render_test_support.hpp"
#include "viz_render/layout/axes.hpp"

namespace qx::viz_render {
namespace {

TEST(LinearScaleTicks, Cases) {
  const struct {
    double min, max;
    std::size_t n;
    std::vector<std::string> labels;
    double lo, hi;
    std::size_t minors;
  } cases[] = {
      {0, 10, 6, {"0", "2", "4", "6", "8", "10"}, 0, 10, 20},
      {0, 1.2, 5, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2"}, 0, 1.2, 24},
      // The fourth tick is the residue of repeated addition (about -2.8e-17):
      // written 0.0, never -0.0.
      {-0.3, 0.3, 6, {"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3"}, -0.3, 0.3, 24},
      {3, 3, 6, {"2", "3", "4"}, 2, 4, 8},
      {0.3, 0.3, 6, {"0", "0", "1"}, -0.7, 1.3, 8},
      // Target counts of 0, 1 and 2 divide the span by 1.
      {0, 10, 0, {"0", "10"}, 0, 10, 4},
      {0, 10, 2, {"0", "10"}, 0, 10, 4},
      {0, 144, 5, {"0", "50", "100", "150"}, 0, 150, 12},
      {0, 28.6, 5, {"0", "5", "10", "15", "20", "25", "30"}, 0, 30, 24},
      {0.99, 1.01, 6, {"0.990", "0.995", "1.000", "1.005", "1.010"}, 0.99, 1.01, 16},
      // Reversed bounds: step 1 from 10 down to 0, no ticks at all.
      {10, 0, 6, {}, 10, 0, 0},
  };
  for (const auto& c : cases) {
    const Axis a = linear_scale_ticks(c.min, c.max, c.n);
    EXPECT_EQ(a.tick_labels, c.labels) << c.min << ".." << c.max << " n=" << c.n;
    EXPECT_EQ(a.ticks.size(), a.tick_labels.size());
    EXPECT_NEAR(a.min, c.lo, 1e-12) << c.min << ".." << c.max;
    EXPECT_NEAR(a.max, c.hi, 1e-12) << c.min << ".." << c.max;
    EXPECT_EQ(a.minor_ticks.size(), c.minors) << c.min << ".." << c.max;
    EXPECT_FALSE(a.log);
    EXPECT_TRUE(a.label.empty());
  }
  const Axis tiny = linear_scale_ticks(-0.3, 0.3, 6);
  EXPECT_LT(std::fabs(tiny.ticks[3]), 1e-16);
  EXPECT_NE(tiny.ticks[3], 0.0);
}

TEST(LinearScaleTicks, LoopsEndWhenTheValueStopsMovingOrAtTheCap) {
  // At 1e17 the widened ends absorb the 1 and the step no longer moves the value.
  const Axis stuck = linear_scale_ticks(1e17, 1e17, 6);
  EXPECT_EQ(stuck.ticks.size(), 1u);
  EXPECT_LE(stuck.minor_ticks.size(), 1u);
  // A huge target count would give a billion ticks; the loops stop at the cap.
  const Axis many = linear_scale_ticks(0, 1e6, 1'000'000'000);
  EXPECT_EQ(many.ticks.size(), kMaxTicks);
  EXPECT_LE(many.minor_ticks.size(), kMaxTicks);
}

TEST(LogScaleTicks, Cases) {
  const Axis a = log_scale_ticks(0.001, 1.0);
  EXPECT_EQ(a.tick_labels,
            (std::vector<std::string>{"10\u207B\u00B3", "10\u207B\u00B2", "10\u207B\u00B9", "10\u2070"}));
  EXPECT_DOUBLE_EQ(a.min, 0.001);
  EXPECT_DOUBLE_EQ(a.max, 1.0);
  EXPECT_TRUE(a.log);
  // Minors 2..9 times 10^(p-1) strictly between min/2 and 2 max: 0.0006 to
  // 0.0009 below the first power, then eight per decade.
  EXPECT_EQ(a.minor_ticks.size(), 4u + 3u * 8u);
  EXPECT_NEAR(a.minor_ticks.front(), 0.0006, 1e-18);
  const Axis zero = log_scale_ticks(0.0, 5.0);
  ASSERT_EQ(zero.ticks.size(), 22u);
  EXPECT_EQ(zero.tick_labels.front(), "10\u207B\u00B2\u2070");
  EXPECT_EQ(zero.tick_labels.back(), "10\u00B9");
  const Axis big = log_scale_ticks(1.0, 1e12);
  EXPECT_EQ(big.tick_labels.back(), "10\u00B9\u00B2");
  EXPECT_EQ(big.tick_labels.front(), "10\u2070");
}

TEST(Axis, MappingAndProjection) {
  const PlotRect r{100, 50, 200, 100};
  Axis x = linear_scale_ticks(0, 10, 6);
  Axis y = log_scale_ticks(0.001, 1.0);
  EXPECT_DOUBLE_EQ(map_x(x, r, 5), 200);
  EXPECT_DOUBLE_EQ(map_y(y, r, 1.0), 50);
  EXPECT_DOUBLE_EQ(map_y(y, r, 0.001), 150);
  EXPECT_NEAR(map_y(y, r, 0.01), 150 - 100.0 / 3.0, 1e-9);
  const std::vector<double> xs{0, 1, 2, 3, 4};
  const std::vector<double> ys{1.0, 0.0, -5.0};
  const auto points = project_points(xs, ys, x, y, r);
  ASSERT_EQ(points.size(), 3u);
  // y values below 1e-4 are placed at 1e-4: a third of the height below the bottom.
  EXPECT_NEAR(points[1].second, 150 + 100.0 / 3.0, 1e-9);
  EXPECT_DOUBLE_EQ(points[2].second, points[1].second);
  EXPECT_DOUBLE_EQ(points[1].first, 120);
}

std::vector<const element::Line*> lines_of(const SvgCanvas& c) {
  std::vector<const element::Line*> out;
  for (const auto& e : c.elements()) {
    if (const auto* l = std::get_if<element::Line>(&e)) out.push_back(l);
  }
  return out;
}

std::vector<std::string> texts_of(const SvgCanvas& c) {
  std::vector<std::string> out;
  for (const auto& e : c.elements()) {
    if (const auto* t = std::get_if<element::Text>(&e)) out.push_back(t->text);
  }
  return out;
}

TEST(DrawAxes, TicksHalfAUnitOutsideAreDrawnFurtherOnesSkipped) {
  viz::VizConfig config = testing::defaults();
  config.grid.show = false;
  config.axes.show_top_ticks = false;
  config.axes.show_right_ticks = false;
  SvgCanvas c(*TextMeasurer::create(), 400, 300);
  Axis x;
  x.min = 0;
  x.max = 10;
  x.ticks = {-0.025, -0.03, 10.025, 10.03};  // 0.5 and 0.6 units outside a 200-wide rectangle
  x.tick_labels = {"a", "b", "c", "d"};
  Axis y;  // no ticks
  draw_axes(c, PlotRect{100, 50, 200, 100}, x, y, config);
  EXPECT_EQ(texts_of(c), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(lines_of(c).size(), 4u + 2u);  // frame, then one mark per drawn tick
}

TEST(DrawAxes, GridLinesInsideTheFrameOnly) {
  viz::VizConfig config = testing::defaults();
  SvgCanvas c(*TextMeasurer::create(), 400, 300);
  const Axis x = linear_scale_ticks(0, 10, 3);  // 0, 5, 10
  draw_axes(c, PlotRect{100, 50, 200, 100}, x, Axis{}, config);
  std::size_t grid = 0;
  for (const auto* line : lines_of(c)) grid += line->style.dash.has_value();
  EXPECT_EQ(grid, 1u);  // at 5 only: 0 and 10 lie on the frame
}

TEST(DrawAxes, OrderAndDirection) {
  for (const char* direction : {"in", "IN", "out"}) {
    viz::VizConfig config = testing::defaults();
    config.axes.tick_direction = direction;
    SvgCanvas c(*TextMeasurer::create(), 400, 300);
    Axis x = linear_scale_ticks(0, 10, 2);  // ticks 0 and 10
    x.label = "x title";
    Axis y = linear_scale_ticks(0, 1, 2);
    y.label = "y title";
    const PlotRect r{100, 50, 200, 100};
    draw_axes(c, r, x, y, config);
    const auto lines = lines_of(c);
    const bool inward = std::string(direction) == "in";
    // frame (4), then x tick 0: on the frame's left side, so no grid line
    // over it; bottom mark, top mark.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_DOUBLE_EQ(lines[4]->y1, 150);
    EXPECT_DOUBLE_EQ(lines[4]->y2, inward ? 145 : 155) << direction;
    EXPECT_DOUBLE_EQ(lines[5]->y2, inward ? 55 : 45) << direction;
    // Tick labels hang 5 below the axis (or the outward mark): their
    // baseline is one capital height lower; the titles follow the ticks.
    const auto& elements = c.elements();
    const auto* first_label = std::get_if<element::Text>(&elements[6]);
    ASSERT_NE(first_label, nullptr);
    const double cap = c.measurer().text_width(FontFace::Regular, "", 8.5).cap_height;
    EXPECT_DOUBLE_EQ(first_label->y, (inward ? 155 : 160) + cap) << direction;
    EXPECT_EQ(first_label->style.baseline, TextBaseline::Auto);
    const auto* y_title = std::get_if<element::Text>(&elements.back());
    ASSERT_NE(y_title, nullptr);
    EXPECT_EQ(y_title->text, "y title");
    // Left of the widest y label ("0", "1") with room for descenders.
    const double widest = c.measurer().text_width(FontFace::Regular, "0", 8.5).width;
    EXPECT_DOUBLE_EQ(y_title->x, (inward ? 100 : 95) - 4 - widest - 5 - 0.25 * 11) << direction;
    EXPECT_EQ(y_title->style.rotation, std::optional<double>(-90.0));
    const auto* x_title = std::get_if<element::Text>(&elements[elements.size() - 2]);
    ASSERT_NE(x_title, nullptr);
    EXPECT_DOUBLE_EQ(x_title->y, (inward ? 150 : 155) + 8.5 + 14) << direction;
  }
}

}  // namespace
}  // namespace qx::viz_render
