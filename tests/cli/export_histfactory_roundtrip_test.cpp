// `export histfactory` then `import histfactory` gives back the same model:
// over every workspace of the independent references (pyhf-validation, where
// the file wraps one in `workspace`, and pyhf-synthetic) and the bundled
// example, the fit of the imported workspace has the twice-NLL of the
// original to 1e-6 and the same parameter names. The staterror, lumi and
// shapesys modifiers of these workspaces are the ones the format's defaults
// would change.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_tarvelin;

struct RoundTripFit {
  double twice_nll = 0.0;
  std::vector<std::string> names;
};

std::optional<RoundTripFit> roundtrip_fit(const fs::path& workspace) {
  const auto r = run_tarvelin({"fit", "-i", workspace.string()});
  EXPECT_EQ(r.exit_code, 0) << workspace << ": " << r.err;
  if (r.exit_code != 0) return std::nullopt;
  const json doc = json::parse(r.out);
  RoundTripFit fit{doc["twice_nll"].get<double>(), doc["parameter_names"].get<std::vector<std::string>>()};
  std::sort(fit.names.begin(), fit.names.end());  // the import puts channels in name order
  return fit;
}

std::vector<fs::path> roundtrip_workspaces() {
  std::vector<fs::path> out;
  const fs::path ref(TARVELIN_REFERENCE_DIR);
  for (const char* dir : {"pyhf-validation", "pyhf-synthetic"}) {
    if (!fs::is_directory(ref / dir)) continue;
    for (const auto& e : fs::directory_iterator(ref / dir)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".json" && !name.ends_with(".ref.json")) out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExportHistfactoryRoundTrip, ReferenceWorkspacesKeepTheirFit) {
  const std::vector<fs::path> references = roundtrip_workspaces();
  if (references.empty()) FAIL() << "independent references not found under " << TARVELIN_REFERENCE_DIR;
  std::vector<fs::path> inputs = references;
  inputs.push_back(fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json");
  testing::ScratchDir dir("qx_export_roundtrip");
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::string stem = input.stem().string();
    std::ifstream in(input);
    json doc = json::parse(in);
    if (doc.contains("workspace")) doc = doc["workspace"];
    const fs::path original = dir.write(stem + ".json", doc.dump());
    const fs::path out = dir.path(stem + "_xml");
    const auto exported = run_tarvelin({"export", "histfactory", "-i", original.string(), "--out-dir", out.string()});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const fs::path back = dir.path(stem + "_back.json");
    const auto imported =
        run_tarvelin({"import", "histfactory", "--xml", (out / "combination.xml").string(), "-o", back.string()});
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    const auto before = roundtrip_fit(original);
    const auto after = roundtrip_fit(back);
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(after->twice_nll, before->twice_nll, 1e-6);
    EXPECT_EQ(after->names, before->names);
  }
}

// LumiRelErr is relative to Lumi: a luminosity measured as 2 +- 0.2 is
// written as Lumi 2, LumiRelErr 0.1, and comes back with the same sigma and
// the same fit.
TEST(ExportHistfactoryRoundTrip, LuminosityOtherThanOneKeepsItsSigma) {
  const json ws = json::parse(R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [5.0, 3.0], "modifiers": [
        {"name": "mu", "type": "normfactor", "data": null},
        {"name": "lumi", "type": "lumi", "data": null}]},
      {"name": "bkg", "data": [40.0, 30.0], "modifiers": [
        {"name": "lumi", "type": "lumi", "data": null}]}]}],
    "observations": [{"name": "SR", "data": [92.0, 66.0]}],
    "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": [
      {"name": "lumi", "auxdata": [2.0], "sigmas": [0.2], "bounds": [[1.0, 3.0]], "inits": [2.0]}]}}],
    "version": "1.0.0"})");
  testing::ScratchDir dir("qx_export_lumi");
  const fs::path original = dir.write("lumi2.json", ws.dump());
  const fs::path out = dir.path("xml");
  const auto exported = run_tarvelin({"export", "histfactory", "-i", original.string(), "--out-dir", out.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  std::ifstream xml(out / "combination.xml");
  const std::string text((std::istreambuf_iterator<char>(xml)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Lumi=\"2.0\" LumiRelErr=\"0.1\""), std::string::npos) << text;
  const fs::path back = dir.path("back.json");
  const auto imported =
      run_tarvelin({"import", "histfactory", "--xml", (out / "combination.xml").string(), "-o", back.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  std::ifstream in(back);
  const json doc = json::parse(in);
  bool found = false;
  for (const auto& p : doc["measurements"][0]["config"]["parameters"]) {
    if (p["name"] != "lumi") continue;
    found = true;
    EXPECT_NEAR(p["auxdata"][0].get<double>(), 2.0, 1e-12);
    EXPECT_NEAR(p["sigmas"][0].get<double>(), 0.2, 1e-12);
  }
  EXPECT_TRUE(found) << doc.dump();
  const auto before = roundtrip_fit(original);
  const auto after = roundtrip_fit(back);
  ASSERT_TRUE(before && after);
  EXPECT_NEAR(after->twice_nll, before->twice_nll, 1e-6);
}

}  // namespace
}  // namespace qx::cli
