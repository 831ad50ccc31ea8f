// The value ranges that hold a plot's points (hold_points), the sample
// colours shared by the plots, plot numbers without a signed zero, and the
// pHYs chunk of PNG files.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "viz_render/convert/png_phys.hpp"
#include "viz_render/plot_number.hpp"
#include "viz_render/plots/plot_support.hpp"
#include "viz_render/sample_colors.hpp"

namespace qx::viz_render {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(HoldPoints, Cases) {
  struct Case {
    const char* what;
    std::vector<RangedPoint> points;
    double lo, hi;
  } cases[] = {
      {"inside the base", {{1.0, 0.9, 1.1}}, 0.5, 1.5},
      {"a bar past the base", {{1.6, 1.4, 1.8}}, 0.5, 1.8},
      {"bars too wide, centres fit", {{1.0, -5.0, 7.0}, {2.5, 2.4, 2.6}}, 0.5, 2.5},
      // Too far apart even as centres: the window 1 +- 1.5 holds the near
      // point with its bar, cut to the window; the far one is left out.
      {"one far point", {{2.2, 2.0, 2.7}, {40.0, 39.0, 41.0}}, 0.5, 2.5},
      {"non-finite values left out", {{kNaN, 0.0, 9.0}, {1.2, kNaN, 1.7}}, 0.5, 1.7},
      {"no points", {}, 0.5, 1.5},
  };
  for (const auto& c : cases) {
    const auto [lo, hi] = hold_points({0.5, 1.5}, c.points, 3.0);
    EXPECT_DOUBLE_EQ(lo, c.lo) << c.what;
    EXPECT_DOUBLE_EQ(hi, c.hi) << c.what;
  }
  EXPECT_EQ(symmetric_half_range({-3.0, 3.87}), 4.0);
  EXPECT_EQ(symmetric_half_range({-3.0, 3.0}), 3.0);
}

TEST(PlotNumber, NoSignedZeroAndExponentFormFrom1e16) {
  EXPECT_EQ(plot_number(-0.001, 2), "0.00");
  EXPECT_EQ(plot_number(-0.0, 1), "0.0");
  EXPECT_EQ(plot_number(-2.8e-17, 1), "0.0");
  EXPECT_EQ(plot_number(-0.005, 2), "-0.01");
  EXPECT_EQ(plot_number(-1.25, 0), "-1");
  EXPECT_EQ(plot_number(0.5, 2), "0.50");
  // Magnitudes from 1e16 in exponent form.
  EXPECT_EQ(plot_number(9999999999999998.0, 1), "9999999999999998.0");
  EXPECT_EQ(plot_number(1e16, 2), "1e16");
  EXPECT_EQ(plot_number(-1.7e308, 2), "-1.7e308");
}

// The colour follows the sorted names, not the order met; names past the
// palette and unknown names are grey.
TEST(SampleColors, FollowTheSortedNames) {
  const SampleColors a({"signal", "background2", "background1", "signal"}, "hep2026");
  const SampleColors b({"background1", "signal", "background2"}, "hep2026");
  const auto palette = palette_colors("hep2026");
  for (const char* name : {"background1", "background2", "signal"}) EXPECT_EQ(a.of(name), b.of(name)) << name;
  EXPECT_EQ(a.of("background1"), palette[0]);
  EXPECT_EQ(a.of("signal"), palette[2]);
  EXPECT_EQ(a.of("other"), rgb(0x88, 0x88, 0x88));
  std::vector<std::string> many;
  for (int i = 0; i < 11; ++i) many.push_back("s" + std::to_string(100 + i));
  EXPECT_EQ(SampleColors(many, "hep2026").of("s110"), rgb(0x88, 0x88, 0x88));
}

TEST(PngResolution, ChunkAfterHeaderOnlyForPng) {
  EXPECT_EQ(pixels_per_metre(220), 8661u);
  EXPECT_EQ(pixels_per_metre(72), 2835u);
  EXPECT_EQ(with_png_resolution("not a png", 220), "not a png");
  // A signature and a header chunk, then a pHYs of 1 px/m that is replaced.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\x0dIHDR", 8) + std::string(13, '\0') + std::string(4, '\0');
  png += std::string("\0\0\0\x09pHYs\0\0\0\x01\0\0\0\x01\x01", 17) + std::string(4, '\0');
  png += std::string("\0\0\0\0IEND", 8) + std::string(4, '\0');
  const std::string out = with_png_resolution(png, 220);
  EXPECT_EQ(out.size(), png.size());
  EXPECT_EQ(out.substr(33, 8), std::string("\0\0\0\x09pHYs", 8));
  EXPECT_EQ(out.substr(41, 4), std::string("\0\0\x21\xd5", 4));  // 8661
  EXPECT_EQ(out.find("pHYs", 41), std::string::npos);
}

}  // namespace
}  // namespace qx::viz_render
