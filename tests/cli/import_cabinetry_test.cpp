// `import cabinetry` end to end on a small analysis (tests/cli/fixtures/
// cabinetry): the workspace in declared member order, observations from a
// data sample's own file and from the "{region}_data.json" fallback, a fit of
// the result, and the failures (exit 1, nothing written).
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarvelin;

const fs::path kFixture = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/cabinetry";

std::vector<std::string> modifier_names(const nlohmann::json& sample) {
  std::vector<std::string> out;
  for (const auto& m : sample["modifiers"])
    out.push_back(m["type"].get<std::string>() + ":" + m["name"].get<std::string>());
  return out;
}

TEST(ImportCabinetry, FixtureImportsAndFits) {
  testing::ScratchDir dir("qx_cabinetry");
  const fs::path out = dir.path("ws.json");
  const auto r =
      run_tarvelin({"--log-level", "info", "import", "cabinetry", "--config", (kFixture / "config.yml").string(),
                    "--histograms", (kFixture / "histograms").string(), "-o", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("importing cabinetry config"), std::string::npos);
  EXPECT_NE(r.err.find("cabinetry config imported successfully channels=2 measurements=1"), std::string::npos) << r.err;

  const std::string text = testing::slurp(out.string());
  EXPECT_TRUE(text.starts_with("{\n  \"channels\": [\n    {\n      \"name\": \"SR\",\n      \"samples\": [\n"))
      << text.substr(0, 200);
  const auto ws = nlohmann::json::parse(text);
  ASSERT_EQ(ws["channels"].size(), 2u);
  const auto& sr = ws["channels"][0]["samples"];
  ASSERT_EQ(sr.size(), 2u);
  EXPECT_EQ(modifier_names(sr[0]),
            (std::vector<std::string>{"normfactor:Signal_norm", "normsys:Luminosity", "staterror:staterror_SR"}));
  EXPECT_EQ(modifier_names(sr[1]), (std::vector<std::string>{"normfactor:Background_norm", "normsys:Luminosity",
                                                             "histosys:Modeling", "staterror:staterror_SR"}));
  EXPECT_EQ(sr[0]["modifiers"][2]["data"][0].get<double>(), std::sqrt(2.5));
  EXPECT_EQ(sr[1]["modifiers"][3]["data"], nlohmann::json::parse("[0.9, 1.1, 0.8]"));
  // The signal is restricted to SR: CR holds the background only.
  ASSERT_EQ(ws["channels"][1]["samples"].size(), 1u);
  EXPECT_EQ(ws["observations"], nlohmann::json::parse(R"([{"name": "SR", "data": [12.0, 20.0, 9.0]},
      {"name": "CR", "data": [51.0, 27.0]}])"));
  const auto& params = ws["measurements"][0]["config"]["parameters"];
  EXPECT_EQ(ws["measurements"][0]["config"]["poi"], "Signal_norm");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[2], nlohmann::json::parse(R"({"name": "Luminosity", "inits": [0.0], "fixed": true})"));
  EXPECT_EQ(ws["version"], "1.0.0");

  const auto fit = run_tarvelin({"fit", "-i", out.string()});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const auto result = nlohmann::json::parse(fit.out);
  EXPECT_EQ(result["converged"], true);
  EXPECT_EQ(result["parameter_names"].size(), 9u) << result["parameter_names"].dump();
}

TEST(ImportCabinetry, FailuresWriteNothing) {
  testing::ScratchDir dir("qx_cabinetry");
  const fs::path out = dir.path("ws.json");
  const std::string hist = (kFixture / "histograms").string();
  const fs::path two_docs =
      dir.write("two.yml",
                "General: {Measurement: m, InputPath: i, HistogramFolder: h}\nRegions: []\nSamples: []\n"
                "NormFactors: []\n---\nGeneral: {}\n");
  const fs::path empty = dir.write("empty.yml", "");
  const fs::path extra_sample =
      dir.write("extra.yml",
                "General: {Measurement: m, InputPath: i, HistogramFolder: h}\nRegions: [{Name: SR}]\n"
                "Samples: [{Name: Other}]\nNormFactors: []\n");
  const fs::path negative_dir = dir.path("neg");
  dir.write("neg/SR_bkg.json", R"({"nominal": [3, -1]})");
  const fs::path negative =
      dir.write("neg.yml",
                "General: {Measurement: m, InputPath: i, HistogramFolder: h}\nRegions: [{Name: SR}]\n"
                "Samples: [{Name: bkg}]\nNormFactors: []\n");
  struct Case {
    fs::path config;
    std::string histograms;
    std::string err;
  };
  const std::vector<Case> cases = {
      {dir.path("absent.yml"), hist,
       "Error: cannot read " + dir.path("absent.yml").string() + ": No such file or directory (os error 2)\n"},
      {two_docs, hist,
       "Error: failed to read cabinetry config " + two_docs.string() +
           "\n\nCaused by:\n    YAML parse error: deserializing from YAML containing more than one document is not "
           "supported\n"},
      {empty, hist,
       "Error: failed to read cabinetry config " + empty.string() +
           "\n\nCaused by:\n    YAML parse error: missing field `General`\n"},
      {extra_sample, hist, "Error: missing histogram file: " + hist + "/SR_Other.json\n"},
      {negative, negative_dir.string(),
       "Error: staterror of sample 'bkg' in region 'SR': bin 1 has the negative nominal yield -1"},
  };
  for (const auto& c : cases) {
    const auto r = run_tarvelin(
        {"import", "cabinetry", "--config", c.config.string(), "--histograms", c.histograms, "-o", out.string()});
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.err << "\n-> " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.err;
  }
}

TEST(ImportCabinetry, StandardOutput) {
  const auto r = run_tarvelin({"import", "cabinetry", "--config", (kFixture / "config.yml").string(), "--histograms",
                               (kFixture / "histograms").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\"version\": \"1.0.0\"\n}\n"));
}

}  // namespace
}  // namespace qx::cli
