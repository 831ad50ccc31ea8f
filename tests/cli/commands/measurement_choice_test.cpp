// The measurement a HistFactory export's user means, through the built
// program: `import histfactory` keeps the XML's order of measurements (the
// first is what every command fits), `fit` says how that first one is
// chosen, and a `run` specification fits the measurement it names, with the
// XML's paths taken against export_dir (the layout of exports made for other
// tools: config/ and data/ below one root).
//
// The export is the single channel of tests/reference/histfactory-xml/
// xmlimport_input with the combination tests/cli/fixtures/measurement_order/
// main_alt.xml: Main first, then AltFixedBkg holding alpha_syst2 and
// alpha_syst3 (the workspace's syst2 and syst3) at 0.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::slurp;
using qx::cli::testing::WorkDir;

const fs::path kCase = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml" / "xmlimport_input";
const fs::path kMainAltCombination = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/measurement_order/main_alt.xml";

// export/config (the case's documents and the fixture) and export/data.
void lay_out_export() {
  fs::create_directories("export");
  fs::copy(kCase / "config", "export/config", fs::copy_options::recursive);
  fs::copy_file(kMainAltCombination, "export/config/main_alt.xml");
  fs::create_directory_symlink(kCase / "data", "export/data");
}

// A specification beside the export's root that imports and fits.
std::string run_spec(const std::string& histfactory) {
  return "schema_version: trex_analysis_spec_v0\n"
         "analysis: {name: demo, description: measurement choice}\n"
         "inputs:\n"
         "  mode: histfactory_xml\n"
         "  histfactory: " +
         histfactory +
         "\n"
         "execution:\n"
         "  determinism: {threads: 1}\n"
         "  import: {enabled: true, output_json: work/workspace.json}\n"
         "  fit: {enabled: true, output_json: work/fit.json}\n"
         "  profile_scan: {enabled: false, start: 0, stop: 2, points: 5, output_json: work/scan.json}\n"
         "  report: {enabled: false, out_dir: work/report, overwrite: false, include_covariance: false,\n"
         "           histfactory_xml: null, skip_uncertainty: true, uncertainty_grouping: prefix_1,\n"
         "           render: {enabled: false}, blind_regions: []}\n"
         "gates:\n"
         "  baseline_compare: {enabled: false, baseline_dir: baselines, require_same_host: false, max_slowdown: 1.5}\n";
}

// The uncertainty of a parameter in a fit document: 0 for one held fixed.
double uncertainty_of(const json& fit, const std::string& name) {
  const auto& names = fit["parameter_names"];
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return fit["uncertainties"][i].get<double>();
  }
  ADD_FAILURE() << "no parameter " << name;
  return -1.0;
}

class MeasurementChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCase)) GTEST_SKIP() << "reference case absent: " << kCase;
    lay_out_export();
  }
  WorkDir wd_;
};

TEST_F(MeasurementChoice, ImportKeepsTheXmlOrderAndFitTakesItsFirst) {
  const auto imported = run_tarvelin(
      {"import", "histfactory", "--xml", "export/config/main_alt.xml", "--basedir", "export", "-o", "ws.json"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const json ws = json::parse(slurp("ws.json"));
  ASSERT_EQ(ws["measurements"].size(), 2u);
  EXPECT_EQ(ws["measurements"][0]["name"], "Main");
  EXPECT_EQ(ws["measurements"][1]["name"], "AltFixedBkg");

  const auto fit = run_tarvelin({"fit", "-i", "ws.json", "-o", "fit.json"});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_NE(fit.err.find("the workspace holds 2 measurements and none was chosen; using the first, 'Main' (POI "
                         "'SigXsecOverSM'): the first of the workspace's \"measurements\" list, which an import of "
                         "HistFactory XML writes in the XML's order. To fit another, move it to the front of that "
                         "list, or name it in a run specification's inputs.histfactory.measurement"),
            std::string::npos)
      << fit.err;
  const json result = json::parse(slurp("fit.json"));
  EXPECT_GT(uncertainty_of(result, "syst2"), 0.0);
  EXPECT_GT(uncertainty_of(result, "syst3"), 0.0);
}

TEST_F(MeasurementChoice, RunFitsTheNamedMeasurementWithPathsFromExportDir) {
  struct Case {
    std::string measurement;
    bool backgrounds_held;
  };
  for (const Case& c : {Case{"AltFixedBkg", true}, Case{"Main", false}}) {
    fs::remove_all("export/work");
    std::ofstream("export/analysis.yaml")
        << run_spec("{export_dir: ., combination_xml: config/main_alt.xml, measurement: " + c.measurement + "}");
    const auto r = run_tarvelin({"run", "--config", "export/analysis.yaml"});
    ASSERT_EQ(r.exit_code, 0) << c.measurement << ": " << r.err;
    // The run's workspace holds the named measurement alone: nothing warns
    // of a choice not made.
    const json ws = json::parse(slurp("export/work/workspace.json"));
    ASSERT_EQ(ws["measurements"].size(), 1u);
    EXPECT_EQ(ws["measurements"][0]["name"], c.measurement);
    EXPECT_EQ(r.err.find("none was chosen"), std::string::npos) << r.err;
    const json fit = json::parse(slurp("export/work/fit.json"));
    EXPECT_EQ(uncertainty_of(fit, "syst2") == 0.0, c.backgrounds_held) << c.measurement;
    EXPECT_EQ(uncertainty_of(fit, "syst3") == 0.0, c.backgrounds_held) << c.measurement;
  }
}

TEST_F(MeasurementChoice, RunRefusesAnUnknownMeasurementAndNamesTheBaseOfMissingFiles) {
  struct Case {
    std::string histfactory;
    std::string err_part;
  };
  const std::vector<Case> cases = {
      {"{export_dir: ., combination_xml: config/main_alt.xml, measurement: Nominal}",
       "Error: inputs.histfactory.measurement: 'Nominal' is no measurement of export/config/main_alt.xml (its "
       "measurements: 'Main', 'AltFixedBkg')\n"},
      // The XML's paths are relative to the export's root, not to config/.
      {"{export_dir: config, combination_xml: config/main_alt.xml, measurement: Main}",
       " (relative paths of the export are resolved against inputs.histfactory.export_dir 'export/config', the role "
       "of --basedir in `import histfactory`: set export_dir to the folder they are relative to)\n"},
      // Found under export_dir, the XML's paths are its own folder's.
      {"{export_dir: ., measurement: Main}",
       " (relative paths of the export are resolved against the folder of the combination.xml found under "
       "export_dir, 'export/./config'; to resolve them against export_dir, as --basedir does in `import histfactory`, "
       "name the file in inputs.histfactory.combination_xml)\n"},
  };
  fs::copy_file("export/config/main_alt.xml", "export/config/combination.xml");
  for (const Case& c : cases) {
    std::ofstream("export/analysis.yaml") << run_spec(c.histfactory);
    const auto r = run_tarvelin({"run", "--config", "export/analysis.yaml"});
    EXPECT_EQ(r.exit_code, 1) << c.histfactory;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.err_part)) << r.err;
    EXPECT_FALSE(fs::exists("export/work")) << c.histfactory;
  }
}

}  // namespace
