// Colours in SVG text, the named palettes and the diverging map.
#include <gtest/gtest.h>

#include "viz_render/color.hpp"

namespace qx::viz_render {
namespace {

TEST(Color, SvgTextForms) {
  // Hex is used while the alpha is within a millionth of 1, on either side; beyond that the rgba
  // form gives it three decimals. An alpha of 1.5 is therefore written as it is, not clamped.
  const struct {
    Color color;
    const char* text;
  } cases[] = {
      {rgb(0x21, 0x66, 0xac), "#2166ac"},
      {Color{0, 114, 178, 0.9999995}, "#0072b2"},
      {Color{1, 2, 3, 0.999999}, "rgba(1,2,3,1.000)"},  // 1 - 0.999999 is just above 1e-6 in binary
      {Color{220, 38, 38, 0.5}, "rgba(220,38,38,0.500)"},
      {Color{17, 24, 39, 0.55}, "rgba(17,24,39,0.550)"},
      {Color{255, 255, 255, 0.9}, "rgba(255,255,255,0.900)"},
      {Color{0, 0, 0, 1.5}, "rgba(0,0,0,1.500)"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_svg_color(c.color), c.text) << c.text;
}

TEST(Color, Palettes) {
  // Names are matched with their case: "Tableau10" is unknown and gets the same colours as
  // hep2026, not those of tableau10.
  const struct {
    const char* name;
    std::size_t size;
    const char* first;
    const char* last;
  } cases[] = {
      {"tableau10", 10, "#4e79a7", "#bab0ab"},   {"atlas_wong", 7, "#0072b2", "#cc79a7"},
      {"cms_petroff6", 6, "#5790fc", "#7a21dd"}, {"hep2026", 10, "#4c78a8", "#bab0ac"},
      {"Tableau10", 10, "#4c78a8", "#bab0ac"},   {"", 10, "#4c78a8", "#bab0ac"},
  };
  for (const auto& c : cases) {
    const std::vector<Color> p = palette_colors(c.name);
    ASSERT_EQ(p.size(), c.size) << c.name;
    EXPECT_EQ(format_svg_color(p.front()), c.first) << c.name;
    EXPECT_EQ(format_svg_color(p.back()), c.last) << c.name;
    for (const Color& x : p) EXPECT_EQ(x.alpha, 1.0) << c.name;
  }
  // Pins a colour from inside the list, which the checks of the first and last entries would miss.
  EXPECT_EQ(format_svg_color(palette_colors("hep2026")[3]), "#e45756");
}

TEST(Color, DivergingMap) {
  // Values beyond -1 and 1 take the end colours. Between them each channel is mixed with white and
  // rounded, halves upwards: at 0.5 the red is 178 * 0.5 + 127.5 = 216.5, so 217.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {-3.0, "#2166ac"}, {-1.0, "#2166ac"}, {0.0, "#ffffff"}, {-0.0, "#ffffff"},
      {1.0, "#b2182b"},  {7.0, "#b2182b"},  {0.5, "#d98c95"},  // 217, 140, 149
      {-0.5, "#90b3d6"},  // 0x21*0.5+127.5 = 144, 0x66: 178.5 -> 179, 0xac: 213.5 -> 214
  };
  for (const auto& c : cases) EXPECT_EQ(format_svg_color(diverging_color(c.value)), c.text) << c.value;
}

}  // namespace
}  // namespace qx::viz_render
