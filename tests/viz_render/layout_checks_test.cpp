// The pictures as a reader sees them, checked from the documents: every
// text inside the canvas and clear of every other text (boxes from the
// measured widths), every curve and band clipped to its plot area, and the
// PNG's ink where the SVG puts the text; plus the layout rules that make
// large inputs readable (all channels, big matrices, long labels).
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include "core/number_text.hpp"
#include "render_test_support.hpp"
#include "svg_geometry.hpp"
#include "viz_render/convert/svg_convert.hpp"
#include "viz_render/dispatch.hpp"

namespace qx::viz_render {
namespace {

using testing::SvgText;

std::string render(const std::string& kind, const std::string& json,
                   const viz::VizConfig& config = testing::defaults()) {
  auto svg = render_artifact_svg(json, kind, config);
  EXPECT_TRUE(svg.has_value()) << kind << ": " << (svg ? "" : svg.error().to_string());
  return svg ? *svg : std::string();
}

const TextMeasurer& measurer() {
  static const TextMeasurer m = std::move(*TextMeasurer::create());
  return m;
}

// Every text box inside the canvas and clear of every other.
void expect_clean_texts(const std::string& svg, const std::string& what) {
  const auto [w, h] = testing::canvas_size(svg);
  const std::vector<SvgText> texts = testing::texts_of(svg, measurer());
  ASSERT_FALSE(texts.empty()) << what;
  for (const SvgText& t : texts) {
    EXPECT_TRUE(t.box.left >= -0.5 && t.box.right <= w + 0.5 && t.box.top >= -0.5 && t.box.bottom <= h + 0.5)
        << what << ": \"" << t.text << "\" at " << t.x << ", " << t.y << " leaves the " << w << " x " << h
        << " canvas (" << t.box.left << " .. " << t.box.right << ", " << t.box.top << " .. " << t.box.bottom << ")";
    EXPECT_EQ(t.baseline, "auto") << what << ": \"" << t.text << "\" relies on dominant-baseline";
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_FALSE(testing::texts_overlap(texts[i], texts[j]))
          << what << ": \"" << texts[i].text << "\" (" << texts[i].x << ", " << texts[i].y << ") overlaps \""
          << texts[j].text << "\" (" << texts[j].x << ", " << texts[j].y << ")";
    }
  }
}

// Curves and bands (polylines and paths) carry a clip path; so do the
// bars, markers and error bars drawn with them. Every clip path named is
// defined, and no element that lies outside the canvas goes unclipped.
void expect_clipped_data(const std::string& svg, const std::string& what) {
  const auto clips = testing::clip_rects(svg);
  std::size_t clipped = 0;
  for (const std::string& line : testing::lines_of(svg)) {
    const auto clip = testing::attr(line, "clip-path");
    if (line.starts_with("<polyline ") || line.starts_with("<path ")) {
      ASSERT_TRUE(clip.has_value()) << what << ": unclipped " << line.substr(0, 80);
    }
    if (!clip) continue;
    ++clipped;
    EXPECT_TRUE(clips.contains(clip->substr(5, clip->size() - 6))) << what << ": " << *clip;
  }
  EXPECT_GT(clipped, 0u) << what;
}

constexpr const char* kKinds[] = {"pie",
                                  "corr",
                                  "pulls",
                                  "gammas",
                                  "yields",
                                  "ranking",
                                  "profile",
                                  "summary",
                                  "contour",
                                  "morphing",
                                  "cls",
                                  "injection",
                                  "separation",
                                  "uncertainty",
                                  "significance",
                                  "distributions",
                                  "response_matrix",
                                  "unfolded_spectrum"};

TEST(Layout, TextsStayOnTheCanvasAndApart) {
  for (const char* kind : kKinds) {
    expect_clean_texts(render(kind, testing::fixture(std::string(kind) + ".json")), kind);
    // The example artifacts that `make plots` draws.
    const auto example = testing::source_path("examples/artifacts/" + std::string(kind) + ".json");
    expect_clean_texts(render(kind, testing::read_file(example)), std::string("example ") + kind);
  }
}

TEST(Layout, CurvesAndBandsAreClippedToThePlotArea) {
  for (const char* kind :
       {"cls", "profile", "significance", "contour", "morphing", "injection", "separation", "unfolded_spectrum"}) {
    expect_clipped_data(render(kind, testing::fixture(std::string(kind) + ".json")), kind);
  }
  // A CLs curve reaching below the 1e-3 floor is cut at the frame: its
  // clip rectangle is the plot area.
  const std::string cls = render("cls", testing::fixture("cls.json"));
  const auto clips = testing::clip_rects(cls);
  ASSERT_EQ(clips.size(), 1u);
  const auto frame = clips.begin()->second;
  EXPECT_NE(cls.find("<line x1=\"" + core::format_fixed(frame.left, 2) + "\" y1=\"" + core::format_fixed(frame.top, 2)),
            std::string::npos);
}

// A realistic set of long and many-row inputs.
std::string meta() {
  return R"("meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "parity_mode": {"threads": 1, "stable_ordering": true}})";
}

std::string four_channels() {
  std::string channels;
  const char* names[] = {"SR_highMass_2jet", "CR_ttbar", "CR_Wjets", "VR_lowMET"};
  for (int c = 0; c < 4; ++c) {
    channels += std::string(c ? "," : "") + R"J({"channel_name": ")J" + names[c] + R"J(",
      "bin_edges": [0, 50, 100, 150, 200, 250], "data_y": [120, 98, 61, 30, 12],
      "data_yerr_lo": [11, 9.9, 7.8, 5.5, 3.4], "data_yerr_hi": [12, 10.9, 8.8, 6.5, 4.6],
      "samples": [{"name": "ttbar", "prefit_y": [60, 50, 30, 15, 6], "postfit_y": [62, 49, 31, 14, 6]},
                  {"name": "W+jets", "prefit_y": [40, 30, 20, 10, 4], "postfit_y": [41, 31, 19, 11, 4]},
                  {"name": "single top", "prefit_y": [10, 9, 6, 3, 1], "postfit_y": [10, 9, 6, 3, 1]},
                  {"name": "signal (m = 1 TeV)", "prefit_y": [5, 6, 4, 2, 1], "postfit_y": [6, 7, 5, 2, 1]}],
      "total_prefit_y": [115, 95, 60, 30, 12], "total_postfit_y": [119, 96, 61, 30, 12],
      "mc_band_postfit": {"lo": [110, 90, 57, 28, 11], "hi": [128, 102, 65, 32, 13]},
      "ratio_policy": {"numerator": "data", "denominator": "mc_total_postfit", "zero_policy": "nan"},
      "ratio_y": [1.01, 1.02, 1.0, 1.0, 1.0], "ratio_yerr_lo": [0.09, 0.1, 0.13, 0.18, 0.28],
      "ratio_yerr_hi": [0.1, 0.11, 0.14, 0.22, 0.38],
      "ratio_band": {"lo": [0.92, 0.94, 0.93, 0.93, 0.92], "hi": [1.08, 1.06, 1.07, 1.07, 1.08]}})J";
  }
  return R"J({"schema_version": "trex_report_distributions_v0", )J" + meta() + R"J(, "channels": [)J" + channels + "]}";
}

std::string corr(std::size_t n) {
  std::string names;
  std::string rows;
  for (std::size_t i = 0; i < n; ++i) {
    names += std::string(i ? "," : "") + "\"alpha_syst_component_" + std::to_string(i) + "\"";
    rows += i ? ",[" : "[";
    for (std::size_t j = 0; j < n; ++j) rows += std::string(j ? "," : "") + (i == j ? "1.0" : "0.12");
    rows += "]";
  }
  return R"({"schema_version": "s", )" + meta() + R"(, "parameter_names": [)" + names + R"(], "corr": [)" + rows + "]}";
}

TEST(Layout, EveryChannelGetsItsPanel) {
  const std::string dist = render("distributions", four_channels());
  for (const char* name : {">SR_highMass_2jet<", ">CR_ttbar<", ">CR_Wjets<", ">VR_lowMET<"}) {
    EXPECT_NE(dist.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(testing::canvas_size(dist).second, 4 * 302.4 * 1.3);
  expect_clean_texts(dist, "4-channel distributions");
  expect_clipped_data(dist, "4-channel distributions");

  std::string pie_channels;
  for (int c = 0; c < 4; ++c) {
    pie_channels += std::string(c ? "," : "") + R"({"channel_name": "channel_)" + std::to_string(c) +
                    R"(", "total_yield": 100, "slices": [
      {"sample_name": "ttbar", "yield_sum": 50, "fraction": 0.5}, {"sample_name": "W+jets", "yield_sum": 30, "fraction": 0.3},
      {"sample_name": "single top", "yield_sum": 8, "fraction": 0.08}, {"sample_name": "diboson", "yield_sum": 5, "fraction": 0.05},
      {"sample_name": "Z+jets", "yield_sum": 4, "fraction": 0.04}, {"sample_name": "fakes", "yield_sum": 3, "fraction": 0.03}]})";
  }
  const std::string pie = render("pie", R"({"schema_version": "s", "channels": [)" + pie_channels + "]}");
  for (int c = 0; c < 4; ++c) EXPECT_NE(pie.find(">channel_" + std::to_string(c) + "<"), std::string::npos) << c;
  expect_clean_texts(pie, "4-channel pie");
}

TEST(Layout, LargeMatricesStayViewable) {
  // 161 parameters: small cells, no numbers in them, a canvas that fits a
  // screen; 8 parameters: the numbers, inside their cells.
  const std::string big = render("corr", corr(161));
  const auto [w, h] = testing::canvas_size(big);
  EXPECT_LT(w, 1300.0);
  EXPECT_LT(h, 1300.0);
  EXPECT_EQ(big.find(">0.12</text>"), std::string::npos);
  const std::string small = render("corr", corr(8));
  EXPECT_NE(small.find(">0.12</text>"), std::string::npos);
  expect_clean_texts(small, "corr 8");
  expect_clean_texts(render("corr", corr(30)), "corr 30");
}

TEST(Layout, RankingAndSummaryHaveNumericAxes) {
  const std::string rank = render("ranking", testing::fixture("ranking.json"));
  // Pull panel numbers -2 .. 2 and impact numbers under the impact panel.
  for (const char* tick : {">-2</text>", ">-1</text>", ">0</text>", ">1</text>", ">2</text>"}) {
    EXPECT_NE(rank.find(tick), std::string::npos) << tick;
  }
  const std::string summary = render("summary", testing::fixture("summary.json"));
  std::size_t numbers = 0;
  for (const SvgText& t : testing::texts_of(summary, measurer())) {
    numbers += !t.text.empty() && t.anchor == "middle" && t.text.find_first_not_of("-.0123456789") == std::string::npos;
  }
  EXPECT_GE(numbers, 3u);
}

TEST(Layout, LongLabelsAreCutWithAnEllipsis) {
  viz::VizConfig config = testing::defaults();
  config.experiment.name = std::string(200000, 'X');
  std::string long_pull = std::string(5000, 'p');
  const std::string pulls = render(
      "pulls",
      R"({"schema_version": "s", )" + meta() + R"(, "entries": [{"name": ")" + long_pull +
          R"(", "kind": "nuisance", "pull": 0.5, "constraint": 1.0}, {"name": "b", "kind": "nuisance", "pull": -0.5, "constraint": 0.8}]})",
      config);
  const auto texts = testing::texts_of(pulls, measurer());
  std::size_t cut = 0;
  for (const SvgText& t : texts) {
    EXPECT_LE(t.text.size(), 3 * kMaxTextChars) << t.text.substr(0, 40);
    cut += t.text.ends_with("\u2026");
  }
  EXPECT_EQ(cut, 2u);  // the experiment name and the long pull name
  expect_clean_texts(pulls, "long labels");
  // And the PNG conversion takes the cut document (a 200,000-character
  // text would take the converter tens of seconds).
  const auto png = svg_to_png(pulls, 72);
  ASSERT_TRUE(png.has_value()) << png.error().to_string();
}

// Decoded pixels of a PNG.
struct LayoutChecksImage {
  cairo_surface_t* surface = nullptr;
  explicit LayoutChecksImage(const std::string& png) {
    struct Reader {
      const std::string* bytes;
      std::size_t at = 0;
    } reader{&png};
    surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->bytes->data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader);
  }
  ~LayoutChecksImage() { cairo_surface_destroy(surface); }
  LayoutChecksImage(const LayoutChecksImage&) = delete;
  LayoutChecksImage& operator=(const LayoutChecksImage&) = delete;
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  bool dark(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t p = 0;
    std::memcpy(&p, row + 4 * x, 4);
    return ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) / 3 < 140;
  }
};

// The rows of ink in the PNG under a text's box (widened by a quarter of
// the size above and below) agree with the rows the SVG gives its glyphs:
// for texts of digits and capitals the ink starts at the capital height
// above the baseline and ends at the baseline.
TEST(Layout, PngTextRowsMatchTheSvg) {
  constexpr double kScale = 3.0;  // 216 dpi
  for (const char* kind : {"profile", "cls", "pulls", "distributions", "ranking"}) {
    const std::string svg = render(kind, testing::fixture(std::string(kind) + ".json"));
    const auto png = svg_to_png(svg, 216);
    ASSERT_TRUE(png.has_value()) << kind;
    const LayoutChecksImage image(*png);
    const std::vector<SvgText> texts = testing::texts_of(svg, measurer());
    std::size_t checked = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const SvgText& t = texts[i];
      // Unturned black texts of digits and capitals whose widened box no
      // other text and no frame line crosses.
      const bool dark_fill =
          t.fill.size() == 7 && t.fill[0] == '#' && t.fill[1] < '8' && t.fill[3] < '8' && t.fill[5] < '8';
      if (t.rotation != 0.0 || !dark_fill || t.text.empty()) continue;
      if (t.text.find_first_not_of("-.0123456789ABCDEFGHIJKLMNOPRSTUVWXYZ") != std::string::npos) continue;
      const double top = t.y + t.local.top - 0.25 * t.size;
      const double bottom = t.y + 0.25 * t.size;
      const int x0 = static_cast<int>((t.box.left + 0.5) * kScale);
      const int x1 = static_cast<int>((t.box.right - 0.5) * kScale);
      const int y0 = std::max(0, static_cast<int>(top * kScale));
      const int y1 = std::min(image.height() - 1, static_cast<int>(bottom * kScale));
      bool crowded = false;
      for (std::size_t j = 0; j < texts.size(); ++j) {
        crowded = crowded || (j != i && texts[j].box.overlaps(testing::Box{t.box.left, top, t.box.right, bottom}, 0.0));
      }
      if (crowded || x0 < 0 || x1 >= image.width()) continue;
      int first = -1;
      int last = -1;
      for (int y = y0; y <= y1; ++y) {
        int ink = 0;
        for (int x = x0; x <= x1; ++x) ink += image.dark(x, y);
        // A row crossed by a line (grid, frame, tick) is dark nearly across.
        if (ink > 0 && ink < (x1 - x0 + 1) * 9 / 10) {
          if (first < 0) first = y;
          last = y;
        }
      }
      if (first < 0) continue;
      ++checked;
      const double cap_top = (t.y + t.local.top) * kScale;
      EXPECT_NEAR(first, cap_top, 0.2 * t.size * kScale)
          << kind << ": \"" << t.text << "\" ink starts at row " << first << ", the SVG puts its top at " << cap_top;
      EXPECT_NEAR(last, t.y * kScale, 0.1 * t.size * kScale + 1)
          << kind << ": \"" << t.text << "\" ink ends at row " << last << ", the SVG puts its baseline at "
          << t.y * kScale;
    }
    EXPECT_GE(checked, 3u) << kind;
  }
}

}  // namespace
}  // namespace qx::viz_render
