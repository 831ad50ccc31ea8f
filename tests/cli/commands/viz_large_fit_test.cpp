// Plots of a large fit are readable by default, through the built program:
// a 150-entry ranking draws its 20 largest impacts and a 161-parameter
// correlation matrix its 30 most correlated parameters (the parameter of
// interest always among them) and says so, while the plot
// configuration can ask for more; the x axis of the distributions carries
// the configured title, else "Bin"; a PDF drawn on a configured page has that
// page's size.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "root/th1_writer.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string np(int i) { return "np_" + std::to_string(1000 + i); }

class VizLargeFit : public ::testing::Test {
 protected:
  qx::cli::testing::ScratchDir dir_{"viz_large_fit"};
  std::string path(const std::string& name) const { return dir_.path(name).string(); }
};

TEST_F(VizLargeFit, RankingDrawsTheLargestImpactsAndKeepsAllInTheArtifact) {
  nlohmann::json a;
  for (int i = 0; i < 150; ++i) {
    const double impact = 1.0 - i / 200.0;  // already in ranking order
    a["names"].push_back(np(i));
    a["delta_mu_up"].push_back(impact);
    a["delta_mu_down"].push_back(-impact);
    a["pull"].push_back(0.1);
    a["constraint"].push_back(0.9);
  }
  write(path("ranking.json"), a.dump());
  write(path("all.yaml"), "ranking:\n  top_n: null\n");
  const auto r = run_tarvelin({"viz", "render", "--kind", "ranking", "-i", path("ranking.json"), "-o", path("r.svg")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string svg = slurp(path("r.svg"));
  EXPECT_NE(svg.find(np(19)), std::string::npos);
  EXPECT_EQ(svg.find(np(20)), std::string::npos) << "more than the 20 largest impacts drawn";
  const auto all = run_tarvelin({"viz", "render", "--kind", "ranking", "-i", path("ranking.json"), "-o",
                                 path("all.svg"), "--config", path("all.yaml")});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_NE(slurp(path("all.svg")).find(np(149)), std::string::npos) << "top_n: null draws every entry";
}

TEST_F(VizLargeFit, CorrDrawsTheMostCorrelatedParameters) {
  const int n = 161;
  nlohmann::json a;
  a["schema_version"] = "trex_report_corr_v0";
  a["meta"] = {{"tool", "tarvelin"},
               {"tool_version", "0"},
               {"created_unix_ms", 1},
               {"parity_mode", {{"threads", 1}, {"stable_ordering", true}}}};
  std::vector<std::vector<double>> corr(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    a["parameter_names"].push_back(np(i));
    corr[i][i] = 1.0;
  }
  // Parameters 100..139 pair up with strong correlations; the rest barely
  // correlate with anything.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i != j) corr[i][j] = 0.001;
    }
  }
  for (int i = 100; i < 140; i += 2) corr[i][i + 1] = corr[i + 1][i] = 0.9 - (i - 100) * 0.01;
  a["corr"] = corr;
  write(path("corr.json"), a.dump());
  const auto r = run_tarvelin({"viz", "render", "--kind", "corr", "-i", path("corr.json"), "-o", path("c.svg")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string svg = slurp(path("c.svg"));
  std::size_t drawn = 0;
  for (int i = 0; i < n; ++i) drawn += svg.find(">" + np(i) + "<") != std::string::npos ? 1 : 0;
  EXPECT_EQ(drawn, 30u);
  for (int i = 100; i < 130; ++i) EXPECT_NE(svg.find(">" + np(i) + "<"), std::string::npos) << np(i);
  EXPECT_NE(svg.find(">30 of 161 parameters shown<"), std::string::npos);
  // The artifact itself is left whole.
  EXPECT_EQ(nlohmann::json::parse(slurp(path("corr.json")))["parameter_names"].size(), 161u);
  write(path("all.yaml"), "corr:\n  top_n: null\n");
  const auto all = run_tarvelin(
      {"viz", "render", "--kind", "corr", "-i", path("corr.json"), "-o", path("all.svg"), "--config", path("all.yaml")});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_NE(slurp(path("all.svg")).find(">" + np(0) + "<"), std::string::npos);
  EXPECT_EQ(slurp(path("all.svg")).find("parameters shown"), std::string::npos);

  // The parameter of interest is drawn whatever its correlations, in the
  // place of the weakest of the others; that one is drawn too when without
  // it its partner's row would be empty (here 129, the partner of 128).
  a["poi_name"] = np(150);
  write(path("poi.json"), a.dump());
  ASSERT_EQ(run_tarvelin({"viz", "render", "--kind", "corr", "-i", path("poi.json"), "-o", path("poi.svg")}).exit_code,
            0);
  const std::string with_poi = slurp(path("poi.svg"));
  EXPECT_NE(with_poi.find(">" + np(150) + "<"), std::string::npos);
  for (int i = 100; i < 130; ++i) EXPECT_NE(with_poi.find(">" + np(i) + "<"), std::string::npos) << np(i);
  EXPECT_EQ(with_poi.find(">" + np(130) + "<"), std::string::npos);
  EXPECT_NE(with_poi.find(">31 of 161 parameters shown<"), std::string::npos);
  // With top_n 29 the cut falls between pairs: the weakest pair gives its
  // places to the parameter of interest and no one more is drawn.
  write(path("29.yaml"), "corr:\n  top_n: 29\n");
  ASSERT_EQ(run_tarvelin({"viz", "render", "--kind", "corr", "-i", path("poi.json"), "-o", path("29.svg"), "--config",
                          path("29.yaml")})
                .exit_code,
            0);
  EXPECT_NE(slurp(path("29.svg")).find(">29 of 161 parameters shown<"), std::string::npos);
}

TEST_F(VizLargeFit, DistributionsXAxisTitle) {
  const std::string artifact = std::string(TARVELIN_SOURCE_DIR) + "/tests/viz_render/data/distributions.json";
  const auto plain = run_tarvelin({"viz", "render", "--kind", "distributions", "-i", artifact, "-o", path("d.svg")});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(slurp(path("d.svg")).find(">Bin<"), std::string::npos);
  write(path("x.yaml"), "distributions:\n  x_label: \"m_jj [GeV]\"\n");
  const auto titled = run_tarvelin({"viz", "render", "--kind", "distributions", "-i", artifact, "-o", path("t.svg"),
                                    "--config", path("x.yaml")});
  ASSERT_EQ(titled.exit_code, 0) << titled.err;
  EXPECT_NE(slurp(path("t.svg")).find(">m_jj [GeV]<"), std::string::npos);
  // The documented example: the braces give a subscript (a superscript
  // with "^"), drawn without the marks.
  write(path("x.yaml"), "distributions:\n  x_label: \"m_{jj} [GeV], E_{T}^{miss}\"\n");
  ASSERT_EQ(run_tarvelin({"viz", "render", "--kind", "distributions", "-i", artifact, "-o", path("s.svg"), "--config",
                          path("x.yaml")})
                .exit_code,
            0);
  EXPECT_NE(slurp(path("s.svg")).find(">m<tspan baseline-shift=\"sub\" font-size=\"7.7\">jj</tspan> [GeV], E<tspan "
                                      "baseline-shift=\"sub\" font-size=\"7.7\">T</tspan><tspan "
                                      "baseline-shift=\"super\" font-size=\"7.7\">miss</tspan><"),
            std::string::npos);
}

// The observable's name that a channel's data histogram carries as its x-axis
// title reaches the artifact and the plot; a channel without one reads "Bin".
TEST_F(VizLargeFit, DistributionsTakeTheObservableNameFromTheHistograms) {
  const std::string ws = std::string(TARVELIN_SOURCE_DIR) + "/examples/two_channel_workspace.json";
  const auto exported = run_tarvelin({"export", "histfactory", "-i", ws, "--out-dir", path("ex")});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const nlohmann::json doc = nlohmann::json::parse(slurp(ws));
  std::vector<qx::root::HistogramToWrite> data;
  for (const auto& o : doc["observations"]) {
    const std::string channel = o["name"];
    data.push_back({"hist" + channel + "_data", "", o["data"].get<std::vector<double>>(),
                    channel == "signal_region" ? "m_{jj} [GeV]" : ""});
  }
  auto bytes = qx::root::th1d_file_bytes("titled.root", data);
  ASSERT_TRUE(bytes.has_value());
  write(path("ex/titled.root"), std::string(bytes->begin(), bytes->end()));
  for (const char* channel : {"signal_region", "control_region"}) {
    const std::string xml = path(std::string("ex/channels/results_") + channel + ".xml");
    std::string text = slurp(xml);
    const std::string data_line = "_data\" InputFile=\"data.root\"";
    ASSERT_NE(text.find(data_line), std::string::npos) << text;
    text.replace(text.find(data_line), data_line.size(), "_data\" InputFile=\"titled.root\"");
    write(xml, text);
  }
  const auto r = run_tarvelin(
      {"viz", "distributions", "-i", ws, "--histfactory-xml", path("ex/combination.xml"), "-o", path("d.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto artifact = nlohmann::json::parse(slurp(path("d.json")));
  for (const auto& ch : artifact["channels"]) {
    if (ch["channel_name"] == "signal_region") {
      EXPECT_EQ(ch.value("x_label", ""), "m_{jj} [GeV]");
    } else {
      EXPECT_FALSE(ch.contains("x_label")) << ch["channel_name"];
    }
  }
  const auto drawn = run_tarvelin({"viz", "render", "--kind", "distributions", "-i", path("d.json"), "-o", path("d.svg")});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  const std::string svg = slurp(path("d.svg"));
  EXPECT_NE(svg.find(">m<tspan baseline-shift=\"sub\" font-size=\"7.7\">jj</tspan> [GeV]<"), std::string::npos);
  EXPECT_NE(svg.find(">Bin<"), std::string::npos);
}

// The MediaBox of a one-page PDF: "[0 0 W H]".
std::vector<double> media_box(const std::string& pdf) {
  const auto at = pdf.find("/MediaBox [");
  if (at == std::string::npos) return {};
  std::vector<double> v;
  std::size_t pos = at + 11;
  for (int i = 0; i < 4; ++i) {
    std::size_t used = 0;
    v.push_back(std::stod(pdf.substr(pos), &used));
    pos += used;
  }
  return v;
}

TEST_F(VizLargeFit, PdfOnAConfiguredPage) {
  const std::string artifact = std::string(TARVELIN_SOURCE_DIR) + "/tests/viz_render/data/pulls.json";
  const auto own = run_tarvelin({"viz", "render", "--kind", "pulls", "-i", artifact, "-o", path("own.pdf")});
  ASSERT_EQ(own.exit_code, 0) << own.err;
  write(path("a4.yaml"), "output:\n  page_size: [841.89, 595.28]\n");
  const auto a4 = run_tarvelin(
      {"viz", "render", "--kind", "pulls", "-i", artifact, "-o", path("a4.pdf"), "--config", path("a4.yaml")});
  ASSERT_EQ(a4.exit_code, 0) << a4.err;
  const auto box = media_box(slurp(path("a4.pdf")));
  ASSERT_EQ(box.size(), 4u);
  EXPECT_NEAR(box[2], 841.89, 0.01);
  EXPECT_NEAR(box[3], 595.28, 0.01);
  EXPECT_NE(media_box(slurp(path("own.pdf"))), box);
  // 150 pulls do not fit one page at a legible size: they go on in columns
  // and over pages of that size, the SVG holding the pages one under
  // another.
  nlohmann::json many = nlohmann::json::parse(slurp(artifact));
  many["entries"] = nlohmann::json::array();
  for (int i = 0; i < 150; ++i) {
    many["entries"].push_back({{"name", np(i)}, {"kind", "nuisance"}, {"pull", 0.1}, {"constraint", 0.9}});
  }
  write(path("many.json"), many.dump());
  for (const char* out : {"many.pdf", "many.svg"}) {
    const auto r = run_tarvelin(
        {"viz", "render", "--kind", "pulls", "-i", path("many.json"), "-o", path(out), "--config", path("a4.yaml")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const std::string pdf = slurp(path("many.pdf"));
  const std::regex page_object("/Type\\s*/Page[^s]");
  const auto pages = std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page_object), std::sregex_iterator());
  EXPECT_EQ(pages, 2);  // three columns of 30 on a page
  const std::string svg = slurp(path("many.svg"));
  EXPECT_NE(svg.find("height=\"1046.5"), std::string::npos);  // two pages of 523.28
  EXPECT_NE(svg.find(">Parameters 91\u2013150 of 150, page 2 of 2<"), std::string::npos);
  for (int i = 0; i < 150; ++i) EXPECT_NE(svg.find(">" + np(i) + "<"), std::string::npos) << np(i);
  write(path("bad.yaml"), "output:\n  page_size: [10, 595]\n");
  const auto bad = run_tarvelin(
      {"viz", "render", "--kind", "pulls", "-i", artifact, "-o", path("bad.pdf"), "--config", path("bad.yaml")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("page_size"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(path("bad.pdf")));
}

}  // namespace
