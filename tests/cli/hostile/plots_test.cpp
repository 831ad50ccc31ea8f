// Plot artifacts a hostile user hands to `viz render`: values near the
// largest double, which must still give finite geometry (no "NaN" or "inf"
// in the document, no "(inf%)" in the pie), and artifacts too large for the
// PNG and PDF converters, which are refused quickly, naming the size, under
// a 1 GiB address-space limit, with nothing written.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "hostile_run.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kPlotsAddressSpace = std::size_t{1} << 30;

json example(const std::string& kind) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "examples/artifacts" / (kind + ".json"));
  return json::parse(in);
}

// The document without its embedded font block, whose base64 text could
// hold any word.
std::string drawn_part(std::string svg) {
  const auto open = svg.find("<style>");
  const auto close = svg.find("</style>");
  if (open != std::string::npos && close != std::string::npos) svg.erase(open, close - open);
  return svg;
}

class HostilePlots : public ::testing::Test {
 protected:
  RunResult render(const std::string& kind, const json& artifact, const std::string& output,
                   const std::vector<std::string>& more = {}) {
    std::ofstream(dir_.path("a.json")) << artifact.dump();
    std::vector<std::string> args = {"viz", "render", "--kind", kind, "-i", dir_.path("a.json").string(), "-o",
                                     dir_.path(output).string()};
    args.insert(args.end(), more.begin(), more.end());
    return run_hostile({args,
                        "/dev/null",
                        kPlotsAddressSpace,
                        120});
  }
  std::string slurp(const std::string& name) const {
    std::ifstream in(dir_.path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ScratchDir dir_{"qx_hostile_plots"};
};

TEST_F(HostilePlots, ValuesNearTheLargestDoubleGiveFiniteGeometry) {
  json gammas = example("gammas");
  gammas["entries"][2]["prefit_sigma"] = 1e308;
  gammas["entries"][4]["postfit_value"] = 1.7e308;
  json pie = example("pie");
  pie["channels"][0]["slices"][1]["fraction"] = 1.7e308;
  json injection = example("injection");
  injection["mu_injected_values"][4] = 1.7e308;
  injection["mu_injected_values"][0] = -1.7e308;
  json significance = example("significance");
  significance["z_obs_values"][3] = 1.7e308;
  const struct {
    const char* kind;
    json artifact;
    std::vector<std::string> texts;  // drawn as they are
  } cases[] = {
      // The point is marked at the edge with its value in exponent form.
      {"gammas", gammas, {">1.7e308</text>", ">1e300</text>"}},
      // The share's percentage is scaled in its digits, not overflowed.
      {"pie", pie, {"(1.7e310%)</text>", ">1.7e310%</text>"}},
      {"injection", injection, {">1e300</text>"}},
      {"significance", significance, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto r = render(c.kind, c.artifact, "plot.svg");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string svg = drawn_part(slurp("plot.svg"));
    EXPECT_EQ(svg.find("NaN"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    for (const std::string& text : c.texts) EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  // The pie's PDF writes the same percentages.
  const auto r = render("pie", pie, "pie.pdf");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp("pie.pdf").substr(0, 5), "%PDF-");
  const std::string to_text = "pdftotext '" + dir_.path("pie.pdf").string() + "' '" + dir_.path("pie.txt").string() + "'";
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftotext (poppler-utils)";
  ASSERT_EQ(std::system(to_text.c_str()), 0);
  const std::string text = slurp("pie.txt");
  EXPECT_NE(text.find("(1.7e310%)"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

TEST_F(HostilePlots, ArtifactsTooLargeToConvertAreRefusedEarly) {
  // A 1001 x 1001 matrix: its cells alone pass the converter's million
  // elements, which the artifact shows before anything is drawn.
  json corr = example("corr");
  const std::size_t n = 1001;
  corr["parameter_names"] = json::array();
  for (std::size_t i = 0; i < n; ++i) corr["parameter_names"].push_back("p" + std::to_string(i));
  corr["corr"] = json(std::vector<std::vector<double>>(n, std::vector<double>(n, 0.5)));
  // 7000 channels of one bin: about 175 elements each, found while drawn.
  json channel = example("distributions")["channels"][0];
  channel["bin_edges"] = {0.0, 1.0};
  for (const char* key : {"data_y", "data_yerr_lo", "data_yerr_hi", "ratio_y", "ratio_yerr_lo", "ratio_yerr_hi"}) {
    channel[key] = {1.0};
  }
  channel["samples"] = json::array();
  channel["total_prefit_y"] = json::array();
  channel["total_postfit_y"] = json::array();
  channel.erase("mc_band_postfit");
  channel.erase("ratio_band");
  json distributions = example("distributions");
  distributions["channels"] = json(std::vector<json>(7000, channel));
  const struct {
    const char* kind;
    const json* artifact;
    std::string error;
  } cases[] = {
      {"corr", &corr,
       "the 1001 x 1001 correlation matrix holds at least 1002001 SVG elements, more than the 1000000 the "
       "converter loads; render it as SVG or draw less of it\n"},
      {"distributions", &distributions,
       "the plot of 7000 channels holds more than 1000000 SVG elements, the most the converter loads; render it "
       "as SVG or draw less of it\n"},
  };
  // The whole matrix, not the most correlated parameters drawn by default.
  std::ofstream(dir_.path("whole.yaml")) << "corr:\n  top_n: null\n";
  for (const auto& c : cases) {
    for (const auto& [format, prefix] : {std::pair{"png", "Error: PNG encoding error: "},
                                         std::pair{"pdf", "Error: PDF conversion error: "}}) {
      SCOPED_TRACE(std::string(c.kind) + " " + format);
      const auto started = std::chrono::steady_clock::now();
      const auto r = render(c.kind, *c.artifact, std::string("plot.") + format,
                            {"--config", dir_.path("whole.yaml").string()});
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, prefix + c.error);
      EXPECT_FALSE(fs::exists(dir_.path(std::string("plot.") + format)));
    }
  }
  // As SVG, which no converter loads, the channels are drawn.
  const auto svg = render("distributions", distributions, "plot.svg");
  EXPECT_EQ(svg.exit_code, 0) << svg.err;
}

}  // namespace
}  // namespace qx::cli::testing
