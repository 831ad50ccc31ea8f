// What the built-in renderer shows, through the built program, on a model
// with off-scale points (the data-driven HistFactory example: ratios of 1.6,
// gammas of 1.66, ranking pulls of 2.97 +- 0.90) and on the six-channel
// synthetic workspace: every point inside its plot or marked at the edge,
// one colour per sample in the distributions and the pie, every separation
// channel, the x axis ending at the last bin edge, the stat-only band on
// request, the band named in the legend, whole counts without ".0", no
// "-0.00", and the resolution recorded in PNG files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

const fs::path kXmlImport = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml/xmlimport_input";
const fs::path kWs21 = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-synthetic/ws_21_6x15x5.json";

// The fill of the legend swatch drawn just before the text `label`.
std::string swatch_fill(const std::string& svg, const std::string& label, std::size_t from = 0) {
  const std::size_t at = svg.find(">" + label + "</text>", from);
  if (at == std::string::npos) return "missing " + label;
  const std::size_t rect = svg.rfind("<rect", at);
  const std::size_t fill = svg.find("fill=\"", rect);
  return svg.substr(fill + 6, svg.find('"', fill + 6) - fill - 6);
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The texts of the SVG's text elements, in order.
std::vector<std::string> texts(const std::string& svg) {
  static const std::regex text_element("<text[^>]*>([^<]*)</text>");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text_element); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// CRC-32 as the PNG format defines it (bitwise, no table).
std::uint32_t png_crc(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

class VizPlotMarks : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
  void run_ok(const std::vector<std::string>& args) {
    const auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << args[0] << " " << args[1] << ": " << r.err;
  }
  std::string render(const std::string& kind, const std::string& artifact, const std::string& out,
                     std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"viz", "render", "--kind", kind, "-i", path(artifact), "-o", path(out)};
    args.insert(args.end(), more.begin(), more.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << kind << ": " << r.err;
    return slurp(path(out));
  }

  // The data-driven example imported and fitted; its top-level file beside
  // links to the reference's config and data folders, whose paths it names
  // from the reference's root.
  void datadriven() {
    if (!fs::exists(kXmlImport)) FAIL() << "reference absent: " << kXmlImport;
    fs::create_directory_symlink(kXmlImport / "config", dir_.path("config"));
    fs::create_directory_symlink(kXmlImport / "data", dir_.path("data"));
    fs::copy_file(kXmlImport / "config/examples/example_DataDriven.xml", dir_.path("top.xml"));
    run_ok({"import", "histfactory", "--xml", path("top.xml"), "-o", path("ws.json")});
    run_ok({"fit", "-i", path("ws.json"), "-o", path("fit.json")});
  }

  ScratchDir dir_{"qx_viz_marks"};
};

TEST_F(VizPlotMarks, OffScalePointsOfTheDataDrivenModelAreShown) {
  datadriven();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string ws = path("ws.json");
  const std::string fit = path("fit.json");

  // Ratio pad: controlRegion bin 0 at 1.60 and signalRegion bin 0 at 1.57
  // (with bars to about 1.8): both pads run to 2.0, no point is marked.
  run_ok({"viz", "distributions", "-i", ws, "--fit", fit, "--histfactory-xml", path("top.xml"), "-o",
          path("distributions.json")});
  const json dist = json::parse(slurp(path("distributions.json")));
  ASSERT_NEAR(dist["channels"][0]["ratio_y"][0].get<double>(), 1.6, 0.01);
  const std::string dist_svg = render("distributions", "distributions.json", "distributions.svg");
  EXPECT_EQ(count(dist_svg, "text-anchor=\"end\" dominant-baseline=\"auto\">2.0</text>"), 2u);  // y numbers
  EXPECT_EQ(count(dist_svg, "<polygon"), 0u);

  // Gammas: 1.66 +- 0.20 and 1.63 +- 0.20 inside an axis that reaches 2.0,
  // over bands of the pre-fit width 0.224.
  run_ok({"viz", "gammas", "-i", ws, "--fit", fit, "-o", path("gammas.json")});
  const std::string gammas = render("gammas", "gammas.json", "gammas.svg");
  EXPECT_NE(gammas.find(">2.0</text>"), std::string::npos);
  EXPECT_EQ(count(gammas, "<polygon"), 0u);
  EXPECT_NE(gammas.find(">Pre-fit \u00B11\u03C3</text>"), std::string::npos);

  // Ranking: pulls of 2.97 +- 0.90 and 2.82 +- 0.91 on a pull axis widened
  // to -4 .. 4.
  run_ok({"viz", "ranking", "-i", ws, "-o", path("ranking.json")});
  const std::string ranking = render("ranking", "ranking.json", "ranking.svg");
  const auto ranking_texts = texts(ranking);
  EXPECT_NE(std::find(ranking_texts.begin(), ranking_texts.end(), "4"), ranking_texts.end());
  EXPECT_NE(std::find(ranking_texts.begin(), ranking_texts.end(), "-4"), ranking_texts.end());
  EXPECT_EQ(count(ranking, "<polygon"), 0u);

  // Points further out than a readable axis allows are marked at the edge
  // with their value, in every kind that has a value axis.
  json pulls_far = json::parse(slurp(path("ranking.json")));
  pulls_far["pull"][0] = 9.0;
  std::ofstream(path("ranking_far.json")) << pulls_far.dump();
  const std::string far = render("ranking", "ranking_far.json", "ranking_far.svg");
  EXPECT_EQ(count(far, "<polygon"), 1u);
  EXPECT_NE(far.find(">9.00</text>"), std::string::npos);

  run_ok({"viz", "pulls", "-i", ws, "--fit", fit, "-o", path("pulls.json")});
  json pulls = json::parse(slurp(path("pulls.json")));
  for (auto& entry : pulls["entries"])
    if (entry["name"] == "lumi") entry["pull"] = -7.5;
  std::ofstream(path("pulls_far.json")) << pulls.dump();
  const std::string pulls_svg = render("pulls", "pulls_far.json", "pulls_far.svg");
  EXPECT_EQ(count(pulls_svg, "<polygon"), 1u);
  EXPECT_NE(pulls_svg.find(">-7.50</text>"), std::string::npos);

  json gammas_far = json::parse(slurp(path("gammas.json")));
  gammas_far["entries"][1]["postfit_value"] = 4.0;
  std::ofstream(path("gammas_far.json")) << gammas_far.dump();
  const std::string gammas_far_svg = render("gammas", "gammas_far.json", "gammas_far.svg");
  EXPECT_EQ(count(gammas_far_svg, "<polygon"), 1u);
  EXPECT_NE(gammas_far_svg.find(">4.00</text>"), std::string::npos);

  json dist_far = dist;
  dist_far["channels"][1]["ratio_y"][1] = 6.0;
  std::ofstream(path("dist_far.json")) << dist_far.dump();
  const std::string dist_far_svg = render("distributions", "dist_far.json", "dist_far.svg");
  EXPECT_EQ(count(dist_far_svg, "<polygon"), 1u);
  EXPECT_NE(dist_far_svg.find(">6.00</text>"), std::string::npos);
}

// Each sample has one colour in every channel of the distributions and in
// the pie of the same model, whatever the slices' order; the pie's legend
// names every slice, the small ones included.
TEST_F(VizPlotMarks, PieAndDistributionsShareEachSamplesColour) {
  datadriven();
  if (HasFatalFailure() || IsSkipped()) return;
  run_ok({"viz", "distributions", "-i", path("ws.json"), "--fit", path("fit.json"), "--histfactory-xml",
          path("top.xml"), "-o", path("distributions.json")});
  run_ok({"viz", "pie", "-i", path("ws.json"), "--fit", path("fit.json"), "-o", path("pie.json")});
  const std::string dist = render("distributions", "distributions.json", "distributions.svg");
  // A small slice of 1 %, named only in the legend.
  json pie_doc = json::parse(slurp(path("pie.json")));
  pie_doc["channels"][1]["slices"].push_back({{"sample_name", "tiny"}, {"yield_sum", 1.0}, {"fraction", 0.01}});
  std::ofstream(path("pie_small.json")) << pie_doc.dump();
  const std::string pie = render("pie", "pie_small.json", "pie.svg");

  const json pie_json = json::parse(slurp(path("pie.json")));
  std::map<std::string, std::string> colours;
  std::size_t rows = 0;
  for (const auto& ch : pie_json["channels"]) {
    const std::size_t panel = dist.find(">" + ch["channel_name"].get<std::string>() + "</text>");
    ASSERT_NE(panel, std::string::npos);
    for (const auto& slice : ch["slices"]) {
      const std::string name = slice["sample_name"];
      const std::string in_dist = swatch_fill(dist, name, panel);
      char share[32];
      std::snprintf(share, sizeof share, " (%.1f%%)", 100.0 * slice["fraction"].get<double>());
      const std::string in_pie = swatch_fill(pie, name + share);
      EXPECT_EQ(in_pie, in_dist) << name << " in " << ch["channel_name"];
      if (colours.contains(name)) {
        EXPECT_EQ(colours[name], in_dist) << name;
      }
      colours[name] = in_dist;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(colours.size(), 3u);
  EXPECT_NE(colours["signal"], colours["background1"]);
  EXPECT_NE(colours["background1"], colours["background2"]);
  EXPECT_NE(pie.find(">tiny (1.0%)</text>"), std::string::npos);
  EXPECT_EQ(pie.find(">1.0%</text>"), std::string::npos);  // too small for a label at the slice

  // A colour the configuration gives a sample is its colour in both plots;
  // the other samples keep theirs.
  std::ofstream(path("colours.yaml")) << "sample_colors: {signal: \"#12AB34\"}\n";
  const std::vector<std::string> with = {"--config", path("colours.yaml")};
  const std::string dist_c = render("distributions", "distributions.json", "distributions_c.svg", with);
  const std::string pie_c = render("pie", "pie.json", "pie_c.svg", with);
  for (const auto& ch : pie_json["channels"]) {
    const std::size_t panel = dist_c.find(">" + ch["channel_name"].get<std::string>() + "</text>");
    for (const auto& slice : ch["slices"]) {
      const std::string name = slice["sample_name"];
      EXPECT_EQ(swatch_fill(dist_c, name, panel), name == "signal" ? "#12ab34" : colours[name]) << name;
    }
  }
  EXPECT_NE(pie_c.find("fill=\"#12ab34\""), std::string::npos);
}

// The six-channel synthetic workspace: separation panels for every channel
// (also without bin edges), the distributions' x axis ending at the 15th
// bin's edge, and the stat-only band drawn exactly when asked for.
TEST_F(VizPlotMarks, SyntheticWorkspaceChannelsAxesAndBands) {
  if (!fs::exists(kWs21)) FAIL() << "reference workspace absent: " << kWs21;
  const std::string ws = kWs21.string();
  run_ok({"viz", "separation", "-i", ws, "-o", path("separation.json")});
  ASSERT_FALSE(json::parse(slurp(path("separation.json")))["channels"][0].contains("bin_edges"));
  const std::string sep = render("separation", "separation.json", "separation.svg");
  for (int c = 0; c < 6; ++c) EXPECT_NE(sep.find(">ch00" + std::to_string(c) + ": sep = 0."), std::string::npos) << c;
  EXPECT_EQ(count(sep, ">Bin</text>"), 6u);

  run_ok({"fit", "-i", ws, "-o", path("fit.json")});
  run_ok({"export", "histfactory", "-i", ws, "--out-dir", path("xml")});
  run_ok({"viz", "distributions", "-i", ws, "--fit", path("fit.json"), "--histfactory-xml", path("xml/combination.xml"),
          "-o", path("distributions.json")});
  const json dist = json::parse(slurp(path("distributions.json")));
  ASSERT_EQ(dist["channels"][0]["bin_edges"].back().get<double>(), 15.0);
  const std::string plain = render("distributions", "distributions.json", "plain.svg");
  const auto labels = texts(plain);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "14"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "16"), labels.end());
  EXPECT_EQ(plain.find("Stat. unc."), std::string::npos);
  EXPECT_EQ(count(plain, "fill=\"rgba(0,0,0,0.180)\""), 0u);

  std::ofstream(path("stat.yaml")) << "distributions:\n  show_stat_band: true\n";
  const std::string stat = render("distributions", "distributions.json", "stat.svg", {"--config", path("stat.yaml")});
  EXPECT_EQ(count(stat, ">Stat. unc.</text>"), 6u);
  // Main pad and ratio pad, 15 bins each, six channels.
  EXPECT_EQ(count(stat, "fill=\"rgba(0,0,0,0.180)\""), 6u * 2u * 15u + 6u);  // + one legend swatch per channel
}

// The hatched band has a legend entry wherever it is drawn, named for where
// its widths came from: the fit's covariance ("Total unc."), or, in the
// stand-alone plot without a fit, the prefit constraint widths. The yields
// table writes observed counts as counted (a whole number without ".0").
TEST_F(VizPlotMarks, TheBandIsInTheLegendAndCountsAreWhole) {
  const std::string ws = (fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json").string();
  run_ok({"export", "histfactory", "-i", ws, "--out-dir", path("xml")});
  run_ok({"fit", "-i", ws, "-o", path("fit.json")});
  const struct {
    const char* name;
    std::vector<std::string> fit;
    std::string label;
  } cases[] = {
      {"with the fit", {"--fit", path("fit.json")}, "Total unc."},
      {"without a fit", {}, "Unc. (prefit widths)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"viz", "distributions", "-i", ws, "--histfactory-xml", path("xml/combination.xml"),
                                     "-o", path("d.json")};
    args.insert(args.end(), c.fit.begin(), c.fit.end());
    run_ok(args);
    const std::string svg = render("distributions", "d.json", "d.svg");
    EXPECT_EQ(count(svg, ">" + c.label + "</text>"), 2u) << c.name;  // one legend per channel
    EXPECT_EQ(count(svg, ">Stat. unc.</text>"), 0u) << c.name;
  }
  run_ok({"report", "-i", ws, "--histfactory-xml", path("xml/combination.xml"), "--fit", path("fit.json"), "--out-dir",
          path("report"), "--skip-uncertainty"});
  const auto cells = texts(render("yields", "report/yields.json", "yields.svg"));
  // Observed 69 + 58 + 34 + 15 and 214 + 142.
  EXPECT_NE(std::find(cells.begin(), cells.end(), "176"), cells.end()) << json(cells).dump();
  EXPECT_NE(std::find(cells.begin(), cells.end(), "356"), cells.end()) << json(cells).dump();
  EXPECT_EQ(std::find(cells.begin(), cells.end(), "176.0"), cells.end());
}

// The report's --show-stat-band (on from the command line) reaches the
// distributions plot that `report --render` draws through the bundled
// Python package.
TEST_F(VizPlotMarks, ReportRenderDrawsTheStatBand) {
  datadriven();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string package = std::string(TARVELIN_SOURCE_DIR) + "/bindings/qx-py/python";
  const auto r =
      run_tarvelin({"report", "-i", path("ws.json"), "--histfactory-xml", path("top.xml"), "--out-dir", path("report"),
                    "--skip-uncertainty", "--render", "--show-stat-band", "--python", "python3"},
                   {"PYTHONPATH=" + package, std::string("TARVELIN_BIN=") + TARVELIN_CLI_BINARY});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string svg = slurp(path("report/svg/distributions.svg"));
  // On the report's page one legend serves both channels.
  EXPECT_EQ(count(svg, ">Stat. unc.</text>"), 1u);
  EXPECT_EQ(count(svg, "fill=\"rgba(0,0,0,0.180)\""), 2u * 2u * 2u + 1u);  // 2 channels x 2 pads x 2 bins + swatch
}

// No number on a plot is written "-0.00": a correlation of -0.001 reads
// 0.00 in its cell.
TEST_F(VizPlotMarks, ValuesThatRoundToZeroCarryNoSign) {
  const std::string corr = R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1,
    "parity_mode": {"threads": 1, "stable_ordering": true}},
    "parameter_names": ["a", "b"], "corr": [[1.0, -0.001], [-0.001, 1.0]]})";
  std::ofstream(path("corr.json")) << corr;
  const std::string svg = render("corr", "corr.json", "corr.svg");
  EXPECT_EQ(svg.find(">-0.00<"), std::string::npos);
  EXPECT_EQ(count(svg, ">0.00</text>"), 2u);
}

// A PNG records its resolution in a pHYs chunk right after IHDR: pixels per
// metre on both axes, unit metre, with a valid CRC; 220 dpi by default
// (8661 px/m), the --dpi value otherwise.
TEST_F(VizPlotMarks, PngRecordsItsResolution) {
  const std::string corr = R"({"schema_version": "s", "meta": {"tool": "t", "tool_version": "v", "created_unix_ms": 1,
    "parity_mode": {"threads": 1, "stable_ordering": true}}, "parameter_names": ["a"], "corr": [[1.0]]})";
  std::ofstream(path("corr.json")) << corr;
  for (const auto& [dpi, ppm] : {std::pair<std::string, std::uint32_t>{"", 8661u}, {"300", 11811u}, {"72", 2835u}}) {
    std::vector<std::string> more;
    if (!dpi.empty()) more = {"--dpi", dpi};
    const std::string png = render("corr", "corr.json", "corr" + dpi + ".png", more);
    ASSERT_GT(png.size(), 54u);
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    ASSERT_EQ(png.substr(33, 8), std::string("\0\0\0\x09pHYs", 8)) << dpi;
    EXPECT_EQ(be32(png, 41), ppm) << dpi;
    EXPECT_EQ(be32(png, 45), ppm) << dpi;
    EXPECT_EQ(png[49], '\x01') << dpi;
    EXPECT_EQ(be32(png, 50), png_crc(png.substr(37, 13))) << dpi;
    EXPECT_EQ(count(png, "pHYs"), 1u);
  }
}

}  // namespace
