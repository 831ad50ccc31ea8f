// The built-in plot configuration and the colour texts.
#include <gtest/gtest.h>

#include "viz/config/viz_config.hpp"

namespace qx::viz {
namespace {

// Pins how colour texts are read and which values the built-in configuration holds. This helper
// supplies the expected colours of the defaults test, so those expectations rest on the same
// from_hex that the table of readings checks against literal bytes. A text it cannot read fails
// the running test and yields a value-initialised colour, so the test can go on.
Color hex(std::string_view text) {
  auto c = Color::from_hex(text);
  EXPECT_TRUE(c) << text;
  return c.value_or(Color{});
}

TEST(ColorText, Readings) {
  struct Row {
    const char* text;
    // Empty when the text has to be refused.
    std::optional<Color> color;
  };
  // Several refused texts have the right length, so counting is not enough. In `+f+f+f` each pair
  // would pass a number parser that accepts a sign, and the last row has six bytes after the `#`
  // but only five characters.
  const Row rows[] = {
      {"#1d4ed8", Color{0x1D, 0x4E, 0xD8, 1.0}},
      {"#1D4ED8", Color{0x1D, 0x4E, 0xD8, 1.0}},
      {"1D4ED8", Color{0x1D, 0x4E, 0xD8, 1.0}},
      {"#a0B1c2", Color{0xA0, 0xB1, 0xC2, 1.0}},
      // No reading: anything but six hexadecimal digits after one "#".
      {"#GG4ED8", std::nullopt},
      {"#1D4ED880", std::nullopt},
      {"+f+f+f", std::nullopt},
      {"-f0000", std::nullopt},
      {"##123456", std::nullopt},
      {"#12 456", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#12345", std::nullopt},
      {"#12\xC3\xA9"
       "56",
       std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(Color::from_hex(r.text), r.color) << r.text;
}

TEST(VizConfigDefaults, KeyByKey) {
  const VizConfig c = VizConfig::defaults();
  EXPECT_EQ(c.theme, "tarvelin2026");
  EXPECT_EQ(c.figure.width, 518.4);
  EXPECT_EQ(c.figure.height, 302.4);
  EXPECT_EQ(c.font.size, 10.0);
  EXPECT_EQ(c.font.label_size, 11.0);
  EXPECT_EQ(c.font.tick_size, 8.5);
  EXPECT_EQ(c.axes.tick_direction, "in");
  EXPECT_TRUE(c.axes.show_top_ticks && c.axes.show_right_ticks);
  EXPECT_EQ(c.axes.tick_length, 5.0);
  EXPECT_EQ(c.axes.minor_tick_length, 3.0);
  EXPECT_TRUE(c.grid.show);
  EXPECT_EQ(c.grid.color, hex("#CBD5E1"));
  EXPECT_EQ(c.grid.alpha, 0.55);
  EXPECT_EQ(c.experiment, ExperimentConfig::defaults());
  EXPECT_EQ(c.experiment.name, "TARVELIN");
  EXPECT_EQ(c.experiment.status, "Internal");
  // No energy and no luminosity: no input states them.
  EXPECT_EQ(c.experiment.sqrt_s_tev, 0.0);
  EXPECT_EQ(c.experiment.lumi_fb_inv, 0.0);
  EXPECT_EQ(c.colors.observed, hex("#111827"));
  EXPECT_EQ(c.colors.expected, hex("#1D4ED8"));
  EXPECT_EQ(c.colors.band_1sigma, hex("#7BD389"));
  EXPECT_EQ(c.colors.band_2sigma, hex("#F2D95C"));
  EXPECT_EQ(c.colors.signal, hex("#DC2626"));
  EXPECT_EQ(c.colors.positive_pull, hex("#1D4ED8"));
  EXPECT_EQ(c.colors.negative_pull, hex("#DC2626"));
  EXPECT_EQ(c.palette, "hep2026");
  EXPECT_TRUE(c.sample_colors.empty() && c.channels.empty());
  EXPECT_EQ(c.output.format, "svg");
  EXPECT_EQ(c.output.dpi, 220u);
  EXPECT_TRUE(c.distributions.show_mc_band);
  EXPECT_EQ(c.distributions.band_hatch, "////");
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(c.distributions.ratio_y_range, (std::pair{0.5, 1.5}));
  EXPECT_FALSE(c.output.page_size.has_value());
  EXPECT_FALSE(c.distributions.x_label.has_value());
  EXPECT_EQ(c.ranking.top_n, std::optional<std::uint64_t>(20));
  EXPECT_EQ(c.ranking.poi_label, "\u03bc");
  EXPECT_FALSE(c.pulls.max_nps.has_value());
  EXPECT_EQ(c.corr, CorrConfig::defaults());
  EXPECT_EQ(c.corr.order, "group_base");
  EXPECT_EQ(c.corr.cmap, "RdBu_r");
  EXPECT_EQ(c.corr.top_n, std::optional<std::uint64_t>(30));
  // The default channel map is empty, so the flag is checked on a fresh entry.
  EXPECT_FALSE(ChannelConfig{}.blinded);
}

}  // namespace
}  // namespace qx::viz
