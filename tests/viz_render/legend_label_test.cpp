// Legend geometry and the experiment label.
#include <gtest/gtest.h>

#include "render_test_support.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/layout/legend.hpp"

namespace qx::viz_render {
namespace {

// Each call builds a new canvas, so the element indices used below count from the first thing the
// drawing call adds.
SvgCanvas legend_label_blank() { return SvgCanvas(*TextMeasurer::create(), 518.4, 302.4); }

TEST(Legend, Geometry) {
  const struct {
    double font_size;
    std::size_t rows;
  } cases[] = {{10.0, 1}, {10.0, 3}, {8.0, 2}};
  for (const auto& c : cases) {
    SvgCanvas canvas = legend_label_blank();
    std::vector<LegendEntry> entries;
    for (std::size_t k = 0; k < c.rows; ++k) entries.push_back({"Row" + std::to_string(k), swatch::Fill{kBlack}});
    const PlotRect rect{50, 40, 400, 200};
    draw_legend(canvas, rect, entries, c.font_size, false);
    // Labels are set at 0.85 of the legend's font size (10 gives 8.5), so the widths must be
    // measured at that size to match the box.
    const double ls = 0.85 * c.font_size;
    double widest = 0;
    for (const auto& e : entries)
      widest = std::max(widest, canvas.measurer().text_width(FontFace::Regular, e.label, ls).width);
    // The background box comes first, then a swatch and a label per row, so row k sits at elements
    // 1 + 2k and 2 + 2k. std::get throws if an element is of another kind.
    const auto& box = std::get<element::Rect>(canvas.elements().front());
    // Row pitch: font size 10 gives 14, so three rows make a box 3 * 14 + 12 = 54 high.
    const double g = c.font_size + 4;
    // The 32 is the label's offset of 26 from the box's left edge plus 6 to the right of the
    // widest label.
    EXPECT_DOUBLE_EQ(box.width, widest + 32) << c.font_size;
    EXPECT_DOUBLE_EQ(box.height, c.rows * g + 12) << c.font_size;
    // The box hangs in the plot's top right corner, 5 in from the right edge (50 + 400) and 5
    // below the top (40).
    EXPECT_DOUBLE_EQ(box.x + box.width, 450 - 5);
    EXPECT_DOUBLE_EQ(box.y, 45);
    // legend_boxes in the page layout tests finds legends by this exact colour string, so a change
    // here must be made there too.
    EXPECT_EQ(format_svg_color(*box.style.fill), "rgba(255,255,255,0.900)");
    EXPECT_FALSE(box.style.stroke.has_value());
    for (std::size_t k = 0; k < c.rows; ++k) {
      // The 11 is the gap of 5 above the box plus 6 of padding. At font size 10 the first row
      // centres on 51 + 7 = 58, and its swatch, 8 high, starts at 54.
      const double cy = 40 + 11 + (k + 0.5) * g;
      const auto& sw = std::get<element::Rect>(canvas.elements()[1 + 2 * k]);
      EXPECT_DOUBLE_EQ(sw.x, box.x + 6);
      EXPECT_DOUBLE_EQ(sw.y, cy - (c.font_size - 2) / 2);
      EXPECT_DOUBLE_EQ(sw.width, 14);
      const auto& label = std::get<element::Text>(canvas.elements()[2 + 2 * k]);
      // The swatch spans 6 to 20, so its centre is 13 left of the label, the distance by which
      // expect_readable tells legend markers from data points.
      EXPECT_DOUBLE_EQ(label.x, box.x + 26);
      // Centred on the row: the baseline half a capital height below.
      EXPECT_DOUBLE_EQ(label.y, cy + 0.5 * canvas.measurer().text_width(FontFace::Regular, "", ls).cap_height);
      EXPECT_DOUBLE_EQ(label.style.font_size, ls);
      EXPECT_EQ(label.style.baseline, TextBaseline::Auto);
    }
  }
}

TEST(Legend, SwatchesHatchIdsFrameAndEmpty) {
  SvgCanvas canvas = legend_label_blank();
  // With no entries not even the background box is drawn.
  draw_legend(canvas, PlotRect{0, 0, 300, 200}, {}, 10, false);
  EXPECT_TRUE(canvas.elements().empty());
  // The hatch sits in the middle row, index 1, so that row number and hatch count differ. The
  // final true asks for the frame that the geometry test, passing false, finds absent.
  draw_legend(canvas, PlotRect{0, 0, 300, 200},
              {{"line", swatch::Line{kBlack, "6 3"}}, {"", swatch::Hatch{rgb(1, 2, 3)}}, {"m", swatch::Marker{kBlack}}},
              10, true);
  const std::string svg = std::move(canvas).finish().value();
  // The hatch id follows the row number, not the number of hatch rows.
  EXPECT_NE(svg.find("<pattern id=\"legend_hatch_1\""), std::string::npos);
  EXPECT_EQ(svg.find("legend_hatch_0"), std::string::npos);
  EXPECT_NE(svg.find("stroke=\"#c8c8c8\" stroke-width=\"0.50\""), std::string::npos);  // framed
  EXPECT_NE(svg.find("stroke-width=\"1.50\" stroke-dasharray=\"6 3\""), std::string::npos);
  EXPECT_NE(svg.find("r=\"3.00\" fill=\"#000000\" stroke=\"#000000\" stroke-width=\"0.50\""), std::string::npos);
  testing::expect_well_formed(svg, "legend");
}

// Throws on an element that is not text, so callers also check that the label draws nothing else.
std::vector<element::Text> texts(const SvgCanvas& c) {
  std::vector<element::Text> out;
  for (const auto& e : c.elements()) out.push_back(std::get<element::Text>(e));
  return out;
}

TEST(ExperimentLabel, Pieces) {
  // Expected texts are in drawing order. An empty name suppresses the whole label, an empty status
  // only itself. Energy or luminosity that is zero, negative or NaN is left out, and the comma
  // appears only when both remain.
  const struct {
    const char* name;
    const char* status;
    double sqrt_s, lumi;
    std::vector<std::string> drawn;
  } cases[] = {
      {"TARVELIN", "Internal", 13.6, 140, {"TARVELIN", "Internal", "\u221As = 13.6 TeV, 140 fb\u207B\u00B9"}},
      {"", "Internal", 13.6, 140, {}},
      {"X", "", 13.6, 0, {"X", "\u221As = 13.6 TeV"}},
      {"X", "", 0, 36.1, {"X", "36.1 fb\u207B\u00B9"}},
      {"X", "Preliminary", -1, std::numeric_limits<double>::quiet_NaN(), {"X", "Preliminary"}},
  };
  for (const auto& c : cases) {
    viz::VizConfig config = testing::defaults();
    config.experiment = viz::ExperimentConfig{c.name, c.status, c.sqrt_s, c.lumi};
    SvgCanvas canvas = legend_label_blank();
    experiment_label_text(canvas, 40, 34.3, 400, 200, config);
    std::vector<std::string> drawn;
    for (const auto& t : texts(canvas)) drawn.push_back(t.text);
    EXPECT_EQ(drawn, c.drawn) << c.name << "/" << c.status;
  }
  // Positions and styles with the built-in configuration, which states no
  // energy and no luminosity, and with both given.
  SvgCanvas plain = legend_label_blank();
  experiment_label_text(plain, 40, 34.3, 400, 200, testing::defaults());
  EXPECT_EQ(texts(plain).size(), 2u);
  SvgCanvas canvas = legend_label_blank();
  viz::VizConfig config = testing::defaults();
  config.experiment.sqrt_s_tev = 13.6;
  config.experiment.lumi_fb_inv = 140.0;
  experiment_label_text(canvas, 40, 34.3, 400, 200, config);
  const auto t = texts(canvas);
  ASSERT_EQ(t.size(), 3u);
  const double n = 11.0 * 1.3;
  // The name starts 8 inside the plot's left edge (40), its baseline 6 above the y passed in
  // (34.3).
  EXPECT_DOUBLE_EQ(t[0].x, 48);
  EXPECT_DOUBLE_EQ(t[0].y, 28.299999999999997);
  EXPECT_TRUE(t[0].style.bold);
  EXPECT_DOUBLE_EQ(t[0].style.font_size, n);
  // The status follows 5 after the name, whose width must be measured in bold at the name's size,
  // 14.3.
  EXPECT_DOUBLE_EQ(t[1].x, 48 + canvas.measurer().text_width(FontFace::Bold, "TARVELIN", n).width + 5);
  EXPECT_TRUE(t[1].style.italic);
  EXPECT_DOUBLE_EQ(t[1].style.font_size, n * 0.85);
  // The right edge, 40 + 400; the end anchor makes the text grow leftwards from it.
  EXPECT_DOUBLE_EQ(t[2].x, 440);
  EXPECT_EQ(t[2].style.anchor, TextAnchor::End);
  EXPECT_EQ(format_svg_color(t[2].style.color), "#505050");
  EXPECT_DOUBLE_EQ(t[2].style.font_size, 8.5);
}

}  // namespace
}  // namespace qx::viz_render
