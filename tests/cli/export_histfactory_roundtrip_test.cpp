// `export histfactory` then `import histfactory` gives back the same model:
// over every workspace of the independent references (pyhf-validation, where
// the file wraps one in `workspace`, and pyhf-synthetic) and the bundled
// example, the fit of the imported workspace has the twice-NLL of the
// original to 1e-6 and the same parameter names. The staterror, lumi and
// shapesys modifiers of these workspaces are the ones the format's defaults
// would change. From XML the other way (import, export, import), the
// constraint terms (ROOT's Poisson staterror, Gamma and LogNormal
// ConstraintTerms) and every measurement's fit come back as they were; a
// constraint a ConstraintTerm cannot hold is refused.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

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

json read_workspace(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// Measurement name -> parameter name -> its "constraint", for every setting
// that has one.
std::map<std::string, std::map<std::string, json>> constraints_of(const json& ws) {
  std::map<std::string, std::map<std::string, json>> out;
  for (const auto& m : ws["measurements"]) {
    auto& entries = out[m["name"].get<std::string>()];
    for (const auto& p : m["config"]["parameters"]) {
      if (p.contains("constraint")) entries[p["name"].get<std::string>()] = p["constraint"];
    }
  }
  return out;
}

std::size_t entry_count(const std::map<std::string, std::map<std::string, json>>& constraints) {
  std::size_t n = 0;
  for (const auto& [name, entries] : constraints) n += entries.size();
  return n;
}

// The fit of `ws` under each of its measurements (moved to the front, as
// `fit` takes the first): parameter name -> (best fit, uncertainty).
std::map<std::string, std::map<std::string, std::pair<double, double>>> fits_by_measurement(
    const json& ws, const testing::ScratchDir& dir, const std::string& tag) {
  std::map<std::string, std::map<std::string, std::pair<double, double>>> out;
  for (std::size_t m = 0; m < ws["measurements"].size(); ++m) {
    json first = ws;
    first["measurements"] = json::array({ws["measurements"][m]});
    for (std::size_t k = 0; k < ws["measurements"].size(); ++k) {
      if (k != m) first["measurements"].push_back(ws["measurements"][k]);
    }
    const fs::path input = dir.write(tag + std::to_string(m) + ".json", first.dump());
    const auto r = run_tarvelin({"fit", "-i", input.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (r.exit_code != 0) continue;
    const json doc = json::parse(r.out);
    auto& fit = out[ws["measurements"][m]["name"].get<std::string>()];
    for (std::size_t i = 0; i < doc["parameter_names"].size(); ++i) {
      const json& u = doc["uncertainties"][i];
      fit[doc["parameter_names"][i].get<std::string>()] = {doc["bestfit"][i].get<double>(),
                                                           u.is_null() ? -1.0 : u.get<double>()};
    }
  }
  return out;
}

// Exports `original` and imports the export again; the workspace read back.
std::optional<json> export_and_import(const fs::path& original, const testing::ScratchDir& dir,
                                      const std::string& tag) {
  const fs::path out = dir.path(tag + "_xml");
  const auto exported = run_tarvelin({"export", "histfactory", "-i", original.string(), "--out-dir", out.string()});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.err, "");
  const fs::path back = dir.path(tag + "_back.json");
  const auto imported =
      run_tarvelin({"import", "histfactory", "--xml", (out / "combination.xml").string(), "-o", back.string()});
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  if (exported.exit_code != 0 || imported.exit_code != 0) return std::nullopt;
  return read_workspace(back);
}

void expect_same_fits(const json& before, const json& after, const testing::ScratchDir& dir) {
  const auto fits_before = fits_by_measurement(before, dir, "before");
  const auto fits_after = fits_by_measurement(after, dir, "after");
  ASSERT_EQ(fits_before.size(), before["measurements"].size());
  ASSERT_EQ(fits_after.size(), fits_before.size());
  for (const auto& [measurement, fit] : fits_before) {
    SCOPED_TRACE(measurement);
    const auto& other = fits_after.at(measurement);
    ASSERT_EQ(other.size(), fit.size());
    for (const auto& [name, value] : fit) {
      ASSERT_TRUE(other.contains(name)) << name;
      EXPECT_NEAR(other.at(name).first, value.first, 1e-6) << name;
      EXPECT_NEAR(other.at(name).second, value.second, 1e-6) << name;
    }
  }
}

// pyhf's xmlimport example: a Poisson-constrained staterror (two bins, in
// each of four measurements) and a Gamma and a LogNormal ConstraintTerm on
// syst2, ten constraint entries in all. The export writes them back, so the
// second import holds the same entries and every measurement fits as before.
TEST(ExportHistfactoryRoundTrip, XmlConstraintTermsComeBack) {
  const fs::path root = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml/xmlimport_input";
  ASSERT_TRUE(fs::is_directory(root)) << "independent references not found under " << TARVELIN_REFERENCE_DIR;
  testing::ScratchDir dir("qx_export_constraints");
  const fs::path first = dir.path("first.json");
  const auto imported = run_tarvelin({"import", "histfactory", "--xml", (root / "config/example.xml").string(),
                                      "--basedir", root.string(), "-o", first.string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const json before = read_workspace(first);
  const auto constraints = constraints_of(before);
  ASSERT_EQ(entry_count(constraints), 10u);
  EXPECT_EQ(constraints.at("GammaExample").at("syst2"), json::parse(R"({"type": "Gamma", "rel_uncertainty": 0.3})"));
  const auto after = export_and_import(first, dir, "example");
  ASSERT_TRUE(after);
  EXPECT_EQ(constraints_of(*after), constraints);
  expect_same_fits(before, *after, dir);
}

// Workspaces whose settings the format carries only one way: a luminosity
// setting without any lumi modifier (written as the measurement's
// LumiRelErr), a staterror whose bins are not constrained as ROOT's Poisson
// form would constrain them (Gaussian, with a ConstraintTerm for the bin
// that has one), and a Uniform constraint on a normfactor.
TEST(ExportHistfactoryRoundTrip, SettingsWithoutTheirDefaultFormComeBack) {
  const std::string channels = R"("channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [5.0, 3.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [40.0, 30.0], "modifiers": [
        {"name": "staterror_SR", "type": "staterror", "data": [4.0, 6.0]},
        {"name": "k", "type": "normfactor", "data": null},
        {"name": "jes", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
    "observations": [{"name": "SR", "data": [47.0, 31.0]}], "version": "1.0.0")";
  const struct Case {
    const char* name;
    const char* parameters;
    const char* written;  // in the export's combination.xml
  } cases[] = {
      {"lumi without modifier", R"({"name": "lumi", "auxdata": [1.0], "sigmas": [0.04], "bounds": [[0.8, 1.2]],
         "inits": [1.0]})",
       R"(LumiRelErr="0.04")"},
      {"one staterror bin", R"({"name": "staterror_SR[0]", "constraint": {"type": "Gamma", "rel_uncertainty": 0.1}},
         {"name": "jes", "constraint": {"type": "LogNormal", "rel_uncertainty": 0.2}})",
       R"(<ConstraintTerm Type="Gamma" RelativeUncertainty="0.1">staterror_SR[0]</ConstraintTerm>)"},
      {"uniform", R"({"name": "k", "bounds": [[0.0, 5.0]], "constraint": {"type": "Uniform"}})",
       R"(<ConstraintTerm Type="Uniform">k</ConstraintTerm>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir("qx_export_settings");
    const json before = json::parse("{" + channels + R"(, "measurements": [{"name": "m", "config": {"poi": "mu",
        "parameters": [)" + c.parameters + "]}}]}");
    const fs::path original = dir.write("ws.json", before.dump());
    const auto after = export_and_import(original, dir, "ws");
    ASSERT_TRUE(after);
    std::ifstream xml(dir.path("ws_xml/combination.xml"));
    const std::string text((std::istreambuf_iterator<char>(xml)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
    EXPECT_EQ(constraints_of(*after), constraints_of(before));
    for (const auto& p : (*after)["measurements"][0]["config"]["parameters"]) {
      if (p["name"] != "lumi") continue;
      EXPECT_NEAR(p["sigmas"][0].get<double>(), 0.04, 1e-15);
    }
    expect_same_fits(before, *after, dir);
  }
}

// A constraint no ConstraintTerm can hold is refused, naming the parameter
// and the measurement, and nothing is written.
TEST(ExportHistfactoryRoundTrip, ConstraintsTheFormatCannotHoldAreRefused) {
  testing::ScratchDir dir("qx_export_refused");
  const fs::path input = dir.write("ws.json", R"({"channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [5.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null},
        {"name": "jes", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
    "observations": [{"name": "SR", "data": [5.0]}],
    "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": [
      {"name": "jes", "constraint": {"type": "NoConstraint"}}]}}], "version": "1.0.0"})");
  const fs::path out = dir.path("xml");
  const auto r = run_tarvelin({"export", "histfactory", "-i", input.string(), "--out-dir", out.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Validation error: cannot export the constraint of parameter `jes` in measurement `m`: "
            "HistFactory XML's ConstraintTerm has no type `NoConstraint` (it takes Gaussian, Gamma, LogNormal or Uniform)\n");
  EXPECT_FALSE(fs::exists(out / "combination.xml"));
}

}  // namespace
}  // namespace qx::cli
