// Plots laid out for their page, checked from the documents as a reader
// sees them: panels whose texts stay apart and inside their panel (the
// energy and luminosity on each), legends that leave the data uncovered,
// long lists split over columns and pages at a legible type size, tables
// transposed or split to fit, canvases without empty thirds, and the notes
// that say what a plot shows (how many entries, pre-fit or post-fit,
// blinded data).
#include <gtest/gtest.h>

#include <regex>

#include "render_test_support.hpp"
#include "svg_geometry.hpp"
#include "viz_render/dispatch.hpp"
#include "viz_render/experiment_label.hpp"
#include "viz_render/layout/legend.hpp"
#include "viz_render/render.hpp"

namespace qx::viz_render {
namespace {

using testing::Box;
using testing::SvgText;

const TextMeasurer& page_measurer() {
  static const TextMeasurer m = std::move(*TextMeasurer::create());
  return m;
}

std::string render_page(const std::string& kind, const std::string& json, const viz::VizConfig& config) {
  auto svg = render_artifact_svg(json, kind, config);
  EXPECT_TRUE(svg.has_value()) << kind << ": " << (svg ? "" : svg.error().to_string());
  return svg ? *svg : std::string();
}

std::string page_meta() {
  return R"("meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "parity_mode": {"threads": 1, "stable_ordering": true}})";
}

// `channels` channels of 15 falling bins and `samples` samples each.
std::string channels_json(int channels, int samples, bool blind_first = false) {
  std::string list;
  for (int c = 0; c < channels; ++c) {
    std::string edges = "0";
    std::string data;
    std::string lo;
    std::string hi;
    std::string total;
    std::string ratio;
    std::string ones;
    for (int b = 0; b < 15; ++b) {
      const double y = 240.0 * std::exp(-0.12 * b) + 20.0;
      edges += "," + std::to_string(b + 1);
      const std::string sep = b ? "," : "";
      data += sep + std::to_string(y);
      lo += sep + std::to_string(std::sqrt(y));
      hi += sep + std::to_string(std::sqrt(y) + 1.0);
      total += sep + std::to_string(y);
      ratio += sep + "1.0";
      ones += sep + "0.1";
    }
    std::string sample_list;
    for (int s = 0; s < samples; ++s) {
      std::string values;
      for (int b = 0; b < 15; ++b) {
        values += std::string(b ? "," : "") + std::to_string((240.0 * std::exp(-0.12 * b) + 20.0) / samples);
      }
      sample_list += std::string(s ? "," : "") + R"({"name": "sample_)" + std::to_string(s) + R"(", "prefit_y": [)" +
                     values + R"(], "postfit_y": [)" + values + "]}";
    }
    list += std::string(c ? "," : "") + R"({"channel_name": "ch)" + std::to_string(c) + R"(", "bin_edges": [)" +
            edges + "], \"data_y\": [" + data + "], \"data_yerr_lo\": [" + lo + "], \"data_yerr_hi\": [" + hi +
            "], " + (blind_first && c == 0 ? "\"data_is_blinded\": true, " : "") + "\"samples\": [" + sample_list +
            "], \"total_prefit_y\": [" + total + "], \"total_postfit_y\": [" + total +
            R"(], "ratio_policy": {"numerator": "data", "denominator": "mc_total_postfit", "zero_policy": "nan"}, "ratio_y": [)" +
            ratio + "], \"ratio_yerr_lo\": [" + ones + "], \"ratio_yerr_hi\": [" + ones + "]}";
  }
  return R"({"schema_version": "trex_report_distributions_v0", )" + page_meta() + R"(, "channels": [)" + list + "]}";
}

viz::VizConfig page(double w, double h) {
  viz::VizConfig config = testing::defaults();
  config.experiment.status = "Preliminary";
  config.experiment.sqrt_s_tev = 13.6;
  config.experiment.lumi_fb_inv = 62.3;
  config.output.page_size = std::make_pair(w, h);
  return config;
}

struct Circle {
  double cx, cy, r;
};

std::vector<Circle> circles_of(const std::string& svg) {
  std::vector<Circle> out;
  for (const std::string& line : testing::lines_of(svg)) {
    if (!line.starts_with("<circle ")) continue;
    out.push_back({testing::num(line, "cx"), testing::num(line, "cy"), testing::num(line, "r")});
  }
  return out;
}

// The legend boxes: the translucent white rectangles.
std::vector<Box> legend_boxes(const std::string& svg) {
  std::vector<Box> out;
  for (const std::string& line : testing::lines_of(svg)) {
    if (!line.starts_with("<rect ") || line.find("rgba(255,255,255,0.900)") == std::string::npos) continue;
    const double x = testing::num(line, "x");
    const double y = testing::num(line, "y");
    out.push_back({x, y, x + testing::num(line, "width"), y + testing::num(line, "height")});
  }
  return out;
}

bool inside(const Box& inner, const Box& outer, double slack = 0.5) {
  return inner.left >= outer.left - slack && inner.right <= outer.right + slack && inner.top >= outer.top - slack &&
         inner.bottom <= outer.bottom + slack;
}

// Every text on the canvas, none over another; every legend on the canvas
// with no data point under it (the legend's own swatches are inside it).
void expect_readable(const std::string& svg, const std::string& what) {
  const auto [w, h] = testing::canvas_size(svg);
  const Box canvas{0, 0, w, h};
  const std::vector<SvgText> texts = testing::texts_of(svg, page_measurer());
  ASSERT_FALSE(texts.empty()) << what;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(inside(texts[i].box, canvas)) << what << ": \"" << texts[i].text << "\" leaves the canvas";
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_FALSE(testing::texts_overlap(texts[i], texts[j]))
          << what << ": \"" << texts[i].text << "\" (" << texts[i].x << ", " << texts[i].y << ") overlaps \""
          << texts[j].text << "\" (" << texts[j].x << ", " << texts[j].y << ")";
    }
  }
  // A legend's own marker swatch has its label 13 to its right.
  const auto swatch = [&](const Circle& c) {
    return std::any_of(texts.begin(), texts.end(), [&](const SvgText& t) {
      return std::fabs(t.x - c.cx - 13.0) < 0.02 && std::fabs(t.y - c.cy) < 5.0;
    });
  };
  for (const Box& legend : legend_boxes(svg)) {
    EXPECT_TRUE(inside(legend, canvas)) << what << ": a legend leaves the canvas";
    for (const Circle& c : circles_of(svg)) {
      if (swatch(c)) continue;
      EXPECT_FALSE(c.cx + c.r > legend.left && c.cx - c.r < legend.right && c.cy + c.r > legend.top &&
                   c.cy - c.r < legend.bottom)
          << what << ": the data point at " << c.cx << ", " << c.cy << " is under the legend";
    }
  }
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Grids of many channels on landscape and portrait pages, and the one
// column of figure-sized panels: texts apart (the ratio title clear of the
// main pad's), the energy and luminosity on every panel within its width,
// one legend for the page, and no data under any legend.
TEST(PageLayout, DistributionPanelsStayReadable) {
  const struct {
    int channels;
    int samples;
    std::optional<std::pair<double, double>> page;
  } cases[] = {
      {6, 5, std::make_pair(841.89, 595.28)},  {10, 6, std::make_pair(841.89, 595.28)},
      {10, 6, std::make_pair(595.28, 841.89)}, {2, 3, std::make_pair(595.28, 841.89)},
      {3, 9, std::nullopt},
  };
  for (const auto& c : cases) {
    viz::VizConfig config = page(0, 0);
    config.output.page_size = c.page;
    const std::string what = std::to_string(c.channels) + " channels" + (c.page ? " on a page" : "");
    const std::string svg = render_page("distributions", channels_json(c.channels, c.samples), config);
    expect_readable(svg, what);
    const auto texts = testing::texts_of(svg, page_measurer());
    std::vector<const SvgText*> energy;
    std::vector<const SvgText*> names;
    for (const SvgText& t : texts) {
      if (t.text.starts_with("\u221As = 13.6 TeV, 62.3 fb")) energy.push_back(&t);
      if (t.text == "TARVELIN") names.push_back(&t);
    }
    ASSERT_EQ(energy.size(), static_cast<std::size_t>(c.channels)) << what;
    ASSERT_EQ(names.size(), energy.size()) << what;
    // Each label ends at its own panel's right edge: before the next
    // panel's name begins.
    for (const SvgText* e : energy) {
      for (const SvgText* n : names) {
        if (n->box.left > e->box.left && std::fabs(n->y - e->y) < 20.0) {
          EXPECT_LT(e->box.right, n->box.left) << what;
        }
      }
    }
    // One legend for a page of panels; one per panel in a column.
    EXPECT_EQ(legend_boxes(svg).size(), c.page ? 1u : static_cast<std::size_t>(c.channels)) << what;
    EXPECT_EQ(count_of(svg, ">Data<"), c.page ? 1u : static_cast<std::size_t>(c.channels)) << what;
  }
}

// The main pad's range follows its content: the tallest bin, once clear of
// the legend and the name, fills at least a third of the pad's height.
TEST(PageLayout, MainPadRangeFollowsTheContent) {
  const std::string svg = render_page("distributions", channels_json(6, 5), page(841.89, 595.28));
  const auto texts = testing::texts_of(svg, page_measurer());
  // The highest "Events" tick of the first panel against the content's 261.
  double top_tick = 0.0;
  for (const SvgText& t : texts) {
    if (t.anchor == "end" && t.rotation == 0.0 && t.x < 100.0 && t.y < 200.0 &&
        t.text.find_first_not_of("0123456789") == std::string::npos && !t.text.empty()) {
      top_tick = std::max(top_tick, std::stod(t.text));
    }
  }
  EXPECT_GE(top_tick, 261.0);
  EXPECT_LE(top_tick, 3.0 * 261.0);
}

// A blinded channel draws no data and names none in its legend; its notice
// stands above the stack.
TEST(PageLayout, BlindedChannelNoticeAboveTheStack) {
  const std::string svg = render_page("distributions", channels_json(1, 3, true), testing::defaults());
  EXPECT_EQ(count_of(svg, ">Data<"), 0u);
  EXPECT_EQ(circles_of(svg).size(), 0u);
  const auto texts = testing::texts_of(svg, page_measurer());
  const auto notice = std::find_if(texts.begin(), texts.end(), [](const SvgText& t) { return t.text == "BLINDED"; });
  ASSERT_NE(notice, texts.end());
  for (const std::string& line : testing::lines_of(svg)) {
    if (!line.starts_with("<rect ") || !testing::attr(line, "clip-path")) continue;
    const double x = testing::num(line, "x");
    const double y = testing::num(line, "y");
    if (x + testing::num(line, "width") <= notice->box.left || x >= notice->box.right) continue;
    EXPECT_GE(y, notice->box.bottom) << line.substr(0, 80);
  }
  expect_readable(svg, "blinded");
}

std::string pulls_json(int n) {
  std::string entries;
  for (int i = 0; i < n; ++i) {
    entries += std::string(i ? "," : "") + R"({"name": "shapesys_ch00)" + std::to_string(i % 10) + "[" +
               std::to_string(i) + R"(]", "kind": "nuisance", "pull": )" + std::to_string(0.3 * (i % 7) - 0.9) +
               R"(, "constraint": 0.9})";
  }
  return R"({"schema_version": "s", )" + page_meta() + R"(, "entries": [)" + entries + "]}";
}

std::string gammas_json(int n) {
  std::string entries;
  for (int i = 0; i < n; ++i) {
    entries += std::string(i ? "," : "") + R"({"name": "staterror_ch[)" + std::to_string(i) +
               R"(]", "prefit_value": 1, "prefit_sigma": 0.1, "postfit_value": 1.02, "postfit_sigma": 0.08})";
  }
  return R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1, "n_gamma_params": 0}, "entries": [)" +
         entries + "]}";
}

// A list too long for its page goes into panels side by side and over
// pages, each page at its own size (so its type at the plot's own size),
// every row once, and a footer naming the rows and the page.
TEST(PageLayout, LongListsSplitOverColumnsAndPages) {
  const struct {
    const char* kind;
    std::string json;
    std::size_t rows;
    std::pair<double, double> page;
  } cases[] = {
      {"pulls", pulls_json(143), 143, {841.89, 595.28}},
      {"pulls", pulls_json(310), 310, {841.89, 595.28}},
      {"pulls", pulls_json(143), 143, {595.28, 841.89}},
      {"gammas", gammas_json(120), 120, {841.89, 595.28}},
  };
  const std::regex footer("^(Parameters|Gammas) ([0-9]+)\u2013([0-9]+) of ([0-9]+), page ([0-9]+) of ([0-9]+)$");
  for (const auto& c : cases) {
    const std::string what = std::string(c.kind) + " " + std::to_string(c.rows);
    viz::VizConfig config = page(c.page.first, c.page.second);
    auto pages = render_artifact_pages(c.json, c.kind, config);
    ASSERT_TRUE(pages.has_value()) << what;
    ASSERT_GT(pages->size(), 1u) << what;
    std::size_t shown = 0;
    for (std::size_t p = 0; p < pages->size(); ++p) {
      const std::string& svg = (*pages)[p];
      const auto [w, h] = testing::canvas_size(svg);
      EXPECT_NEAR(w, c.page.first - 72.0, 0.01) << what;
      EXPECT_NEAR(h, c.page.second - 72.0, 0.01) << what;
      std::size_t rows = 0;
      std::smatch m;
      bool footed = false;
      const std::size_t before = shown;
      for (const SvgText& t : testing::texts_of(svg, page_measurer())) {
        EXPECT_GE(t.size, 6.0) << what << ": \"" << t.text << "\"";
        rows += t.text.find('[') != std::string::npos;
        if (!std::regex_match(t.text, m, footer)) continue;
        footed = true;
        // Rows first..last of every row, page p + 1 of all.
        EXPECT_EQ(std::stoul(m[2]), shown + 1) << what;
        EXPECT_EQ(std::stoul(m[4]), c.rows) << what;
        EXPECT_EQ(std::stoul(m[5]), p + 1) << what;
        EXPECT_EQ(std::stoul(m[6]), pages->size()) << what;
        shown = std::stoul(m[3]);
      }
      EXPECT_TRUE(footed) << what << " page " << p + 1;
      EXPECT_EQ(rows, shown - before) << what << " page " << p + 1;  // the rows its footer names
      expect_readable(svg, what + " page " + std::to_string(p + 1));
    }
    EXPECT_EQ(shown, c.rows) << what;
    // The PDF has a page for each; the SVG holds them one under another.
    auto pdf = render_artifact(c.json, c.kind, "pdf", config);
    ASSERT_TRUE(pdf.has_value()) << what;
    const std::regex page_object("/Type\\s*/Page[^s]");
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::sregex_iterator(pdf->begin(), pdf->end(), page_object),
                                                     std::sregex_iterator())),
              pages->size())
        << what;
    const double h = testing::canvas_size(render_page(c.kind, c.json, config)).second;
    EXPECT_NEAR(h, (c.page.second - 72.0) * static_cast<double>(pages->size()), 0.01) << what;
  }
  // A list that fits its page stays one figure.
  auto one = render_artifact_pages(pulls_json(10), "pulls", page(841.89, 595.28));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(testing::canvas_size(one->front()).first, 518.4);
}

std::string yields_json(int channels, int samples) {
  std::string list;
  for (int c = 0; c < channels; ++c) {
    std::string sample_list;
    for (int s = 0; s < samples; ++s) {
      sample_list += std::string(s ? "," : "") + R"({"name": "sample_)" + std::to_string(s) +
                     R"(", "prefit": 1234.5, "postfit": 1240.25})";
    }
    list += std::string(c ? "," : "") + R"({"channel_name": "region_)" + std::to_string(c) + R"(", "data": 1250, "samples": [)" +
            sample_list + R"(], "total_prefit": 1234.5, "total_postfit": 1240.25})";
  }
  return "{\"schema_version\": \"s\", " + page_meta() + ", \"channels\": [" + list + "]}";
}

// On a page a table wider than the page is transposed when that fits, and
// split into blocks when neither does; without a page it keeps its shape.
TEST(PageLayout, WideYieldsTablesFitThePage) {
  const struct {
    int channels;
    int samples;
    bool transposed;
    std::size_t blocks;
  } cases[] = {{4, 3, false, 1}, {20, 2, true, 1}, {30, 14, true, 2}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.channels) + " x " + std::to_string(c.samples);
    const viz::VizConfig config = page(841.89, 595.28);
    const std::string svg = render_page("yields", yields_json(c.channels, c.samples), config);
    const auto [w, h] = testing::canvas_size(svg);
    EXPECT_LE(w, 841.89 - 72.0) << what;
    EXPECT_EQ(count_of(svg, ">Channel (post-fit)<") > 0, c.transposed) << what;
    EXPECT_EQ(count_of(svg, ">Sample (post-fit)<") + count_of(svg, ">Channel (post-fit)<"), c.blocks) << what;
    expect_readable(svg, what);
  }
  const std::string wide = render_page("yields", yields_json(20, 2), testing::defaults());
  EXPECT_EQ(count_of(wide, ">Sample (post-fit)<"), 1u);
  EXPECT_GT(testing::canvas_size(wide).first, 841.89);
}

// The canvas ends where the plot does: the lowest text within a line of
// the bottom edge.
TEST(PageLayout, CanvasesEndWithTheirContent) {
  viz::VizConfig cut = testing::defaults();
  cut.ranking.top_n = 2;
  const struct {
    const char* kind;
    viz::VizConfig config;
  } cases[] = {{"yields", testing::defaults()},
               {"summary", testing::defaults()},
               {"ranking", cut},
               {"gammas", testing::defaults()},
               {"pulls", testing::defaults()}};
  for (const auto& c : cases) {
    const std::string svg = render_page(c.kind, testing::fixture(std::string(c.kind) + ".json"), c.config);
    const double h = testing::canvas_size(svg).second;
    double lowest = 0.0;
    for (const SvgText& t : testing::texts_of(svg, page_measurer())) lowest = std::max(lowest, t.box.bottom);
    EXPECT_GT(lowest, h - 22.0) << c.kind << ": the lowest text ends at " << lowest << " of " << h;
  }
}

// What a plot shows is said on it: how many of the ranking's entries, and
// whether the pie's yields are pre-fit or post-fit when the artifact says.
TEST(PageLayout, PlotsSayWhatTheyShow) {
  viz::VizConfig config = testing::defaults();
  config.ranking.top_n = 2;
  const std::string ranking = testing::fixture("ranking.json");  // 3 entries
  EXPECT_EQ(count_of(render_page("ranking", ranking, testing::defaults()), "impacts shown<"), 0u);
  EXPECT_EQ(count_of(render_page("ranking", ranking, config), ">2 of 3 impacts shown<"), 1u);

  std::string pie = testing::fixture("pie.json");
  EXPECT_EQ(count_of(render_page("pie", pie, testing::defaults()), "-fit)<"), 0u);
  pie.insert(pie.rfind('}'), ", \"yields\": \"post-fit\"");
  const std::string post = render_page("pie", pie, testing::defaults());
  EXPECT_GT(count_of(post, " (post-fit)<"), 0u);
}

// The separation plot titles its x axis as the distributions do: the
// configured title, else the observable the artifact names, else "Bin".
TEST(PageLayout, SeparationAxisIsTitled) {
  const std::string plain = testing::fixture("separation.json");
  EXPECT_GT(count_of(render_page("separation", plain, testing::defaults()), ">Bin<"), 0u);
  std::string named = plain;
  const auto at = named.find("\"channel_name\"");
  ASSERT_NE(at, std::string::npos);
  named.insert(at, "\"x_label\": \"m_{jj} [GeV]\", ");
  const std::string svg = render_page("separation", named, testing::defaults());
  EXPECT_NE(svg.find("m<tspan"), std::string::npos);
  viz::VizConfig config = testing::defaults();
  config.distributions.x_label = "BDT score";
  EXPECT_GT(count_of(render_page("separation", named, config), ">BDT score<"), 0u);
}

// A legend fitted to a room: its type and columns give the largest type
// that fits, down to the smallest allowed.
TEST(PageLayout, LegendFitsItsRoom) {
  std::vector<LegendEntry> entries;
  for (int k = 0; k < 9; ++k) entries.push_back({"sample_" + std::to_string(k), swatch::Fill{kBlack}});
  const LegendLayout roomy = fit_legend(page_measurer(), entries, 10.0, 400.0, 400.0);
  EXPECT_TRUE(roomy.fits);
  EXPECT_EQ(roomy.columns, 1u);
  EXPECT_EQ(roomy.font_size, 10.0);
  const LegendLayout flat = fit_legend(page_measurer(), entries, 10.0, 400.0, 70.0);
  EXPECT_TRUE(flat.fits);
  EXPECT_GT(flat.columns, 1u);
  EXPECT_LE(flat.height, 70.0);
  EXPECT_LE(flat.width, 400.0);
  const LegendLayout tight = fit_legend(page_measurer(), entries, 10.0, 60.0, 40.0);
  EXPECT_FALSE(tight.fits);
  EXPECT_EQ(tight.font_size, 10.0 * kLegendSmallestScale);
}

// On a plot too narrow for the name, the status and the energy on one
// line, the energy and luminosity take a line of their own, inside the
// plot's width; never dropped.
TEST(PageLayout, EnergyLabelKeepsToItsPlot) {
  const viz::VizConfig config = page(0, 0);
  for (double w : {400.0, 180.0, 120.0}) {
    SvgCanvas canvas(*TextMeasurer::create(), 1000, 300);
    experiment_label_text(canvas, 40, 60, w, 100, config);
    std::vector<element::Text> texts;
    for (const auto& e : canvas.elements()) texts.push_back(std::get<element::Text>(e));
    ASSERT_EQ(texts.size(), 3u) << w;
    const element::Text& energy = texts.back();
    EXPECT_EQ(energy.style.anchor, TextAnchor::End);
    EXPECT_DOUBLE_EQ(energy.x, 40 + w) << w;
    const double name_end = texts[1].x + page_measurer().text_width(FontFace::Italic, texts[1].text,
                                                                 texts[1].style.font_size).width;
    const double energy_start = energy.x - page_measurer().text_width(FontFace::Regular, energy.text, 8.5).width;
    if (texts[0].y == energy.y) {
      EXPECT_LT(name_end + 10.0, energy_start + 0.01) << w;
    } else {
      EXPECT_LT(texts[0].y, energy.y - 8.5) << w;  // the line above
      EXPECT_EQ(texts[1].y, texts[0].y) << w;
    }
    EXPECT_LE(name_end, 40 + w + 0.01) << w;
  }
}

}  // namespace
}  // namespace qx::viz_render
