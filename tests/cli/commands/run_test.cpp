// `run` and `validate` through the built program on HistFactory exports from
// the reference cases (tests/reference/histfactory-xml): a legacy
// configuration and specifications in modes histfactory_xml and
// workspace_json, with golden summaries and digests, the fit result against
// pyhf's and against `tarvelin fit` on the written workspace, the
// preprocessing child (a fake python3 first on PATH), the baseline gate of an
// installed program, and the failures that must stop a run early.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_tarvelin;
using testing::slurp;
using testing::WorkDir;

const fs::path kRunSource = TARVELIN_SOURCE_DIR;
const fs::path kCases = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml";
const fs::path kRunGolden = kRunSource / "tests/cli/golden/run";
const fs::path kRunFakePython = kRunSource / "tests/cli/fixtures/fake_python";

#define REQUIRE_CASES() \
  if (!fs::exists(kCases)) FAIL() << "reference/histfactory-xml not found"

// A HistFactory export in the working directory whose combination.xml
// resolves its relative paths against its own directory: the case's
// config/ and data/ beside a copy of its top-level XML.
void make_export(const std::string& case_name, const std::string& top_xml, const fs::path& export_dir) {
  fs::create_directories(export_dir);
  fs::copy(kCases / case_name / "config", export_dir / "config", fs::copy_options::recursive);
  fs::copy(kCases / case_name / "data", export_dir / "data", fs::copy_options::recursive);
  fs::copy_file(kCases / case_name / top_xml, export_dir / "combination.xml");
}

void run_write(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A specification; `inputs` and `execution_extra` fill in the variable parts.
std::string spec_text(const std::string& inputs, const std::string& steps, const std::string& gate = "enabled: false") {
  return "schema_version: trex_analysis_spec_v0\n"
         "analysis: {name: demo, description: reference case}\n"
         "inputs:\n" +
         inputs +
         "execution:\n"
         "  determinism: {threads: 1}\n" +
         steps +
         "gates:\n"
         "  baseline_compare: {" +
         gate + ", baseline_dir: baselines, require_same_host: false, max_slowdown: 1.5}\n";
}

const std::string kAllSteps =
    "  import: {enabled: true, output_json: work/workspace.json}\n"
    "  fit: {enabled: true, output_json: work/fit.json}\n"
    "  profile_scan: {enabled: true, start: 0, stop: 2, points: 5, output_json: work/scan.json}\n"
    "  report:\n"
    "    enabled: true\n"
    "    out_dir: work/report\n"
    "    overwrite: false\n"
    "    include_covariance: false\n"
    "    histfactory_xml: null\n"
    "    skip_uncertainty: true\n"
    "    uncertainty_grouping: prefix_1\n"
    "    render: {enabled: false}\n"
    "    blind_regions: []\n";

std::string no_steps(const std::string& report_xml = "null") {
  return "  import: {enabled: false, output_json: work/workspace.json}\n"
         "  fit: {enabled: false, output_json: work/fit.json}\n"
         "  profile_scan: {enabled: false, start: 0, stop: 2, points: 5, output_json: work/scan.json}\n"
         "  report: {enabled: false, out_dir: work/report, overwrite: false, include_covariance: false,\n"
         "           histfactory_xml: " +
         report_xml +
         ", skip_uncertainty: true, uncertainty_grouping: prefix_1,\n"
         "           render: {enabled: false}, blind_regions: []}\n";
}

// Best-fit values by lower-cased parameter name.
std::map<std::string, double> bestfit_by_name(const json& names, const json& values) {
  std::map<std::string, double> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name = names[i];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[name] = values[i];
  }
  return out;
}

// The fit against pyhf's best fit (NormSys code1, HistoSys code0) on the
// same export: relative 2e-4, as for the binned reference cases.
void expect_matches_pyhf(const json& fit, const std::string& case_name, const std::string& stem) {
  const json expected = json::parse(slurp((kCases / case_name / "expected" / (stem + ".json")).string()));
  const auto ours = bestfit_by_name(fit["parameter_names"], fit["bestfit"]);
  const auto peer = bestfit_by_name(expected["peer"]["parameter_names"], expected["peer"]["bestfit"]);
  ASSERT_EQ(ours.size(), peer.size());
  for (const auto& [name, value] : peer) {
    ASSERT_TRUE(ours.count(name)) << name;
    EXPECT_NEAR(ours.at(name), value, 2e-4 * std::max(1.0, std::fabs(value))) << name;
  }
}

TEST(RunCommand, LegacyConfigurationOnAReferenceExport) {
  REQUIRE_CASES();
  WorkDir wd;
  make_export("multichannel_histfactory", "config/example.xml", "exp");
  run_write("legacy.yaml", "histfactory_xml: exp/combination.xml\nout_dir: out\nskip_uncertainty: true\n");

  const auto v = run_tarvelin({"validate", "--config", "legacy.yaml"});
  ASSERT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(v.out, slurp((kRunGolden / "legacy_digest.json").string()));

  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "run", "--config", "legacy.yaml", "--bundle", "bundle"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, slurp((kRunGolden / "legacy_summary.json").string()));
  // The workspace is the importer's, written with sorted keys.
  const auto imported = run_tarvelin({"import", "histfactory", "--xml", "exp/combination.xml"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(json::parse(slurp("out/inputs/workspace.json")), json::parse(imported.out));
  // The report step fitted the model itself.
  const json fit = json::parse(slurp("out/artifacts/fit.json"));
  expect_matches_pyhf(fit, "multichannel_histfactory", "example");
  const auto direct = run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", "out/inputs/workspace.json"});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  EXPECT_EQ(fit["bestfit"], json::parse(direct.out)["bestfit"]);
  EXPECT_TRUE(fs::is_regular_file("bundle/outputs/run/artifacts/fit.json"));
  EXPECT_TRUE(fs::is_regular_file("bundle/inputs/histfactory/data/data.root"));

  // A second run into the same, now non-empty out_dir stops before anything.
  fs::remove_all("out/inputs");
  fs::remove_all("out/artifacts");
  run_write("out/keep.txt", "mine");
  const auto again = run_tarvelin({"run", "--config", "legacy.yaml"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: out dir must be empty (or use --overwrite): out\n");
  EXPECT_FALSE(fs::exists("out/inputs"));
  EXPECT_FALSE(fs::exists("out/artifacts"));
}

TEST(RunCommand, SpecificationInModeHistfactoryXml) {
  REQUIRE_CASES();
  WorkDir wd;
  make_export("multichannel_histfactory", "config/example.xml", "spec/exports/exp");
  run_write("spec/analysis.yaml",
            spec_text("  mode: histfactory_xml\n  histfactory: {export_dir: exports, measurement: GaussExample}\n",
                      kAllSteps));

  const auto v = run_tarvelin({"validate", "--config", "spec/analysis.yaml"});
  ASSERT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(v.out, slurp((kRunGolden / "spec_digest.json").string()));

  const auto r = run_tarvelin(
      {"--interp-defaults", "pyhf", "--log-level", "info", "run", "--config", "spec/analysis.yaml", "--bundle", "b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, slurp((kRunGolden / "spec_summary.json").string()));
  EXPECT_NE(r.err.find(" INFO importing HistFactory export path=spec/exports/exp/combination.xml"), std::string::npos)
      << r.err;

  // The fit and scan steps are `fit` and `scan` on the written workspace.
  const auto fit = run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", "spec/work/workspace.json"});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_EQ(slurp("spec/work/fit.json") + "\n", fit.out);
  expect_matches_pyhf(json::parse(fit.out), "multichannel_histfactory", "example");
  const auto scan = run_tarvelin({"--interp-defaults", "pyhf", "scan", "-i", "spec/work/workspace.json", "--start", "0",
                                  "--stop", "2", "--points", "5"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(slurp("spec/work/scan.json") + "\n", scan.out);
  // The report took the run's own fit.
  EXPECT_FALSE(fs::exists("spec/work/report/fit.json"));
  EXPECT_TRUE(fs::exists("spec/work/report/yields.json"));

  // Run again: the report directory is not empty, and the run stops before
  // anything is imported or written.
  fs::remove("spec/work/workspace.json");
  const auto again = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: out dir must be empty (or use --overwrite): spec/work/report\n");
  EXPECT_FALSE(fs::exists("spec/work/workspace.json"));

  const json prov = json::parse(slurp("b/provenance.json"));
  std::vector<std::string> roles;
  for (const json& e : prov["outputs"]) roles.push_back(e["role"]);
  EXPECT_EQ(roles, (std::vector<std::string>{"workspace_json", "fit_json", "scan_json", "report_distributions_json",
                                             "report_yields_json", "report_pulls_json", "report_corr_json"}));
  EXPECT_EQ(prov["inputs"][1]["role"], "histfactory_xml[0]");
}

// The rendered pages of a run state an energy only when the run's
// configuration gives one: with none they say no "TeV" (the report step
// once took 13 TeV for granted); with one, every page says it. Drawn by the
// project's stand-in renderer.
TEST(RunCommand, ReportPagesStateAnEnergyOnlyWhenTheConfigurationGivesOne) {
  REQUIRE_CASES();
  if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/pdfunite")) GTEST_SKIP() << "python3 or pdfunite missing";
  WorkDir wd;
  make_export("multichannel_histfactory", "config/example.xml", "spec/exports/exp");
  const auto spec = [](const std::string& render) {
    return spec_text("  mode: histfactory_xml\n  histfactory: {export_dir: exports, measurement: GaussExample}\n",
                     "  import: {enabled: true, output_json: work/workspace.json}\n"
                     "  fit: {enabled: false, output_json: work/fit.json}\n"
                     "  profile_scan: {enabled: false, start: 0, stop: 2, points: 5, output_json: work/scan.json}\n"
                     "  report: {enabled: true, out_dir: work/report, overwrite: true, include_covariance: false,\n"
                     "           histfactory_xml: null, skip_uncertainty: true, uncertainty_grouping: prefix_1,\n"
                     "           render: {enabled: true, python: /usr/bin/python3" +
                         render + "}}\n");
  };
  const struct {
    std::string name;
    std::string file;
    std::string config;
    std::string pages;   // where the pages are
    std::string energy;  // the header's energy text; empty: none
  } cases[] = {
      {"specification without an energy", "spec/analysis.yaml", spec(""), "spec/work/report/svg", ""},
      {"specification with an energy", "spec/analysis.yaml", spec(", sqrt_s_tev: 13.6"), "spec/work/report/svg",
       "\u221As = 13.6 TeV"},
      {"legacy configuration without an energy", "legacy.yaml",
       "histfactory_xml: spec/exports/exp/combination.xml\nout_dir: legacy\nskip_uncertainty: true\nrender: true\n"
       "python: /usr/bin/python3\n",
       "legacy/artifacts/svg", ""},
  };
  for (const auto& c : cases) {
    run_write(c.file, c.config);
    const auto r =
        run_tarvelin({"run", "--config", c.file}, {"PYTHONPATH", std::string("TARVELIN_BIN=") + TARVELIN_CLI_BINARY});
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    for (const char* stem : {"distributions", "yields", "pulls", "corr"}) {
      const std::string svg = slurp(c.pages + "/" + stem + ".svg");
      ASSERT_NE(svg.find("<svg"), std::string::npos) << c.name << " " << stem;
      if (c.energy.empty()) {
        EXPECT_EQ(svg.find("TeV"), std::string::npos) << c.name << " " << stem;
      } else {
        EXPECT_NE(svg.find(c.energy), std::string::npos) << c.name << " " << stem;
      }
    }
  }
}

// A step's output that names a file the run reads (the configuration, the
// export's documents or ROOT file, the user's workspace) is refused before
// the first step, and every input is left as it was.
TEST(RunCommand, StepOutputsNeverReplaceWhatTheRunReads) {
  REQUIRE_CASES();
  struct Case {
    const char* name;
    std::string inputs;
    std::string from, to;  // replaced in the steps
    std::string error;
  };
  const std::string xml_inputs = "  mode: histfactory_xml\n  histfactory: {export_dir: exports, measurement: GaussExample}\n";
  const std::string user_inputs = "  mode: workspace_json\n  workspace_json: {path: user.json}\n";
  const Case cases[] = {
      {"fit_over_the_configuration", xml_inputs, "fit: {enabled: false, output_json: work/fit.json}",
       "fit: {enabled: true, output_json: analysis.yaml}",
       "Error: the fit result 'spec/analysis.yaml' is the configuration 'spec/analysis.yaml' that the run reads; "
       "writing there would replace it\n"},
      {"workspace_over_combination_xml", xml_inputs, "output_json: work/workspace.json",
       "output_json: exports/exp/combination.xml",
       "Error: the workspace 'spec/exports/exp/combination.xml' is the HistFactory export "
       "'spec/exports/exp/combination.xml' that the run reads; writing there would replace it\n"},
      {"scan_over_data_root", xml_inputs,
       "profile_scan: {enabled: false, start: 0, stop: 2, points: 5, output_json: work/scan.json}",
       "profile_scan: {enabled: true, start: 0, stop: 2, points: 5, output_json: exports/exp/data/data.root}",
       "Error: the scan result 'spec/exports/exp/data/data.root' is the HistFactory export "
       "'spec/exports/exp/./data/data.root' that the run reads; writing there would replace it\n"},
      {"fit_over_the_users_workspace", user_inputs, "fit: {enabled: false, output_json: work/fit.json}",
       "fit: {enabled: true, output_json: user.json}",
       "Error: the fit result 'spec/user.json' is the input workspace 'spec/user.json' that the run reads; writing "
       "there would replace it\n"},
      // Through a folder that does not exist yet: the run would make it and
      // write where the path then lands.
      {"fit_over_the_users_workspace_through_a_new_folder", user_inputs,
       "fit: {enabled: false, output_json: work/fit.json}", "fit: {enabled: true, output_json: nowhere/../user.json}",
       "Error: the fit result 'spec/nowhere/../user.json' is the input workspace 'spec/user.json' that the run "
       "reads; writing there would replace it\n"},
      {"workspace_over_combination_xml_through_a_new_folder", xml_inputs, "output_json: work/workspace.json",
       "output_json: nowhere/../exports/exp/combination.xml",
       "Error: the workspace 'spec/nowhere/../exports/exp/combination.xml' is the HistFactory export "
       "'spec/exports/exp/combination.xml' that the run reads; writing there would replace it\n"},
      {"report_into_the_specifications_folder", user_inputs,
       "report: {enabled: false, out_dir: work/report, overwrite: false, include_covariance: false,\n"
       "           histfactory_xml: null",
       "report: {enabled: true, out_dir: q/.., overwrite: false, include_covariance: false,\n"
       "           histfactory_xml: exports/exp/combination.xml",
       "Error: out dir must be empty (or use --overwrite): spec/q/..\n"},
  };
  for (const auto& c : cases) {
    WorkDir wd;
    make_export("multichannel_histfactory", "config/example.xml", "spec/exports/exp");
    fs::copy_file(kCases / "multichannel_histfactory/multichannel_data.json", "spec/user.json");
    std::string steps = no_steps();
    // An export is read only when the import step runs.
    if (c.inputs == xml_inputs) steps.replace(steps.find("import: {enabled: false"), 23, "import: {enabled: true ");
    ASSERT_NE(steps.find(c.from), std::string::npos) << c.name;
    steps.replace(steps.find(c.from), c.from.size(), c.to);
    run_write("spec/analysis.yaml", spec_text(c.inputs, steps));
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator("spec")) {
      if (e.is_regular_file()) before[e.path().string()] = slurp(e.path().string());
    }
    const auto r = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, c.error) << c.name;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator("spec")) {
      if (e.is_regular_file()) after[e.path().string()] = slurp(e.path().string());
    }
    EXPECT_TRUE(after == before) << c.name << ": a file changed";
    EXPECT_FALSE(fs::exists("spec/nowhere") || fs::exists("spec/q")) << c.name << ": a folder was made";
  }
}

// A run killed outright while its bundle is being built leaves the hidden
// stage beside the bundle's place; the next run with that bundle says so,
// removes it and writes its bundle.
TEST(RunCommand, BundleStageOfAKilledRunIsClearedByTheNext) {
  REQUIRE_CASES();
  WorkDir wd;
  make_export("multichannel_histfactory", "config/example.xml", "spec/exports/exp");
  // A large file of the export makes the bundle's copy slow enough to kill.
  {
    std::ofstream pad("spec/exports/exp/data/padding.root", std::ios::binary);
    const std::string block(1 << 20, '\0');
    for (int i = 0; i < 96; ++i) pad << block;
  }
  std::string steps = no_steps();
  const std::string off = "import: {enabled: false";
  steps.replace(steps.find(off), off.size(), "import: {enabled: true ");
  run_write("spec/analysis.yaml",
            spec_text("  mode: histfactory_xml\n  histfactory: {export_dir: exports, measurement: GaussExample}\n",
                      steps));

  const auto stage_in = [](const fs::path& dir) -> std::optional<fs::path> {
    for (const auto& e : fs::directory_iterator(dir)) {
      // A stage once it has its own name (a stage being made is named
      // ".b1.partial-new." and six characters until it is locked).
      const std::string name = e.path().filename().string();
      if (name.starts_with(".b1.partial-") && name.size() == std::string(".b1.partial-").size() + 6) return e.path();
    }
    return std::nullopt;
  };
  std::optional<fs::path> left;
  for (int attempt = 0; attempt < 5 && !left; ++attempt) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(TARVELIN_CLI_BINARY, "tarvelin", "run", "--config", "spec/analysis.yaml", "--bundle", "b1",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int spin = 0; spin < 200000 && !stage_in("."); ++spin) std::this_thread::sleep_for(std::chrono::microseconds(50));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    left = stage_in(".");
    if (!left) fs::remove_all("b1");
  }
  ASSERT_TRUE(left) << "no kill landed while the bundle was built";
  ASSERT_FALSE(fs::exists("b1"));

  const auto r = run_tarvelin({"run", "--config", "spec/analysis.yaml", "--bundle", "b1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(" WARN an interrupted run bundle left " + left->string() +
                       ": nothing of it was in place; removed it\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(*left));
  EXPECT_TRUE(fs::exists("b1/manifest.json"));
  EXPECT_FALSE(stage_in("."));
}

// Mode workspace_json with every step off: nothing is written.
TEST(RunCommand, WorkspaceJsonWithEveryStepOff) {
  REQUIRE_CASES();
  WorkDir wd;
  fs::copy_file(kCases / "multichannel_histfactory/multichannel_data.json", "user.json");
  run_write("analysis.yaml", spec_text("  mode: workspace_json\n  workspace_json: {path: user.json}\n", no_steps()));
  const auto v = run_tarvelin({"validate", "--config", "analysis.yaml"});
  ASSERT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(json::parse(v.out)["plan"], json::parse(R"({"fit": false, "import": false, "profile_scan": false,
      "report": false, "threads": 1, "workspace_json": "user.json"})"));
  const auto r = run_tarvelin({"run", "--config", "analysis.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, slurp((kRunGolden / "workspace_json_summary.json").string()));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);  // user.json, analysis.yaml
}

// Mode workspace_json on the workspace pyhf's own importer made of the same
// export: the fit step against pyhf's best fit and against `fit`.
TEST(RunCommand, SpecificationInModeWorkspaceJson) {
  REQUIRE_CASES();
  WorkDir wd;
  const json expected = json::parse(slurp((kCases / "multichannel_histfactory/expected/example.json").string()));
  run_write("in/pyhf.json", expected["workspace"].dump());
  std::string steps = no_steps();
  steps.replace(steps.find("fit: {enabled: false"), 20, "fit: {enabled: true ");
  run_write("analysis.yaml", spec_text("  mode: workspace_json\n  workspace_json: {path: in/pyhf.json}\n", steps));
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "run", "--config", "analysis.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["outputs"]["fit_json"], "work/fit.json");
  EXPECT_EQ(json::parse(r.out)["workspace_json"], "in/pyhf.json");
  const json fit = json::parse(slurp("work/fit.json"));
  expect_matches_pyhf(fit, "multichannel_histfactory", "example");
  const auto direct = run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", "in/pyhf.json"});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  EXPECT_EQ(json::parse(direct.out), fit);
  EXPECT_FALSE(fs::exists("work/workspace.json"));  // nothing is imported in this mode
}

// A run that fits every channel and blinds one in its report: the report
// does not take the run's fit (whose post-fit would follow the blinded
// counts) but fits without the blinded channel, holding mu, which the
// channel left does not determine; doubling the blinded counts changes no
// byte of the report. Both are said on standard error, and the summary says
// which outputs saw the blinded counts.
TEST(RunCommand, BlindedReportDoesNotTakeAFitOfTheBlindedChannel) {
  WorkDir wd;
  const fs::path example = kRunSource / "examples/two_channel_workspace.json";
  ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", example.string(), "--out-dir", "hf"}).exit_code, 0);
  std::string steps = no_steps("hf/combination.xml");
  steps.replace(steps.find("fit: {enabled: false"), 20, "fit: {enabled: true ");
  steps.replace(steps.find("report: {enabled: false"), 23, "report: {enabled: true ");
  steps.replace(steps.find("blind_regions: []"), 17, "blind_regions: [signal_region]");
  run_write("analysis.yaml", spec_text("  mode: workspace_json\n  workspace_json: {path: in/ws.json}\n", steps));
  json ws = json::parse(slurp(example.string()));
  std::map<std::string, std::string> first;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (auto& obs : ws["observations"]) {
        if (obs["name"] != "signal_region") continue;
        for (auto& v : obs["data"]) v = 2.0 * v.get<double>();
      }
    }
    run_write("in/ws.json", ws.dump());
    fs::remove_all("work");
    fs::remove_all("b");
    const auto r = run_tarvelin({"run", "--config", "analysis.yaml", "--bundle", "b"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(slurp("b/provenance.json")
                  .find("\"blinded channels signal_region: fit_json saw their data; the report's artifacts did not\""),
              std::string::npos);
    EXPECT_NE(r.err.find("fit result work/fit.json was fitted to the blinded channel(s) signal_region (it fitted "
                         "control_region, signal_region: its fit_regions: null, every channel); the report does not "
                         "take it"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the POI 'mu' is held at 0 (a background-only fit)"), std::string::npos) << r.err;
    EXPECT_EQ(json::parse(r.out)["blinding"],
              (json{{"outputs_with_blinded_data", {"fit_json"}}, {"regions", {"signal_region"}}}));
    for (const auto& entry : fs::directory_iterator("work/report")) {
      const std::string name = entry.path().filename().string();
      if (pass == 0) {
        first[name] = slurp(entry.path().string());
      } else {
        EXPECT_EQ(slurp(entry.path().string()), first[name]) << name;
      }
    }
  }
  EXPECT_TRUE(first.count("yields.json") && first.count("pulls.json")) << first.size();
}

struct ChildRecord {
  std::vector<std::string> args;
  std::string pythonpath;
  std::string safe_path;
};

ChildRecord read_child_record(const fs::path& path) {
  ChildRecord r;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("arg=", 0) == 0)
      r.args.push_back(line.substr(4));
    else if (line.rfind("PYTHONPATH=", 0) == 0)
      r.pythonpath = line.substr(11);
    else if (line == "PYTHONPATH unset")
      r.pythonpath = "unset";
    else if (line.rfind("PYTHONSAFEPATH=", 0) == 0)
      r.safe_path = line.substr(15);
  }
  return r;
}

// A directory holding the fake interpreter as "python3", first on PATH.
std::string path_with_fake_python3(const fs::path& bin) {
  fs::create_directories(bin);
  fs::create_symlink(kRunFakePython, bin / "python3");
  return "PATH=" + fs::absolute(bin).string() + ":" + std::getenv("PATH");
}

// In mode workspace_json the user's workspace is only read: it is copied to
// the run's own workspace path (execution.import.output_json), and the
// module is given that copy, which it rewrites; the user's file stays byte
// for byte as it was, and nothing is written beside it.
TEST(RunCommand, PreprocessingChildOnACopyOfTheUsersWorkspace) {
  REQUIRE_CASES();
  WorkDir wd;
  const std::string original = slurp((kCases / "multichannel_histfactory/multichannel_data.json").string());
  run_write("in/user.json", original);
  const std::string steps =
      "  preprocessing:\n    steps:\n      - negative_bins_hygiene\n"
      "      - {kind: smooth, window: 3, on: [a, 1.5, null, true]}\n" +
      no_steps();
  run_write("analysis.yaml", spec_text("  mode: workspace_json\n  workspace_json: {path: in/user.json}\n", steps));
  const std::string path = path_with_fake_python3("bin");
  const std::string record = "FAKE_PY_RECORD=" + (wd.path() / "record").string();
  // An interpreter planted in the working folder is not run: python3 from
  // PATH is, TARVELIN_PYTHON being unset.
  run_write(".venv/bin/python", "#!/bin/sh\nexit 9\n");
  fs::permissions(".venv/bin/python", fs::perms::owner_all);
  // The child rewrites what it is given as --output.
  const auto r = run_tarvelin({"--log-level", "info", "run", "--config", "analysis.yaml"},
                              {path, record, "FAKE_PY_STDOUT=child out\\n", "FAKE_PY_WRITE={\"rewritten\": 1}",
                               "TARVELIN_PYTHON", "PYTHONPATH=rel:/abs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The child writes before the summary on the shared standard output; the
  // steps' workspace is the copy.
  EXPECT_EQ(r.out, "child out\n" + slurp((kRunGolden / "preprocess_summary.json").string()));
  const ChildRecord child = read_child_record("record");
  EXPECT_EQ(child.args,
            (std::vector<std::string>{"-m", "tarvelin.analysis.preprocess.cli", "--input", "work/workspace.json",
                                      "--output", "work/workspace.json", "--config", "work/_preprocess_config.json"}));
  // The module comes from beside the program (after the user's absolute
  // entries), never from the working folder.
  EXPECT_EQ(child.pythonpath, "/abs:" + fs::canonical(kRunSource / "bindings/qx-py/python").string());
  EXPECT_EQ(child.safe_path, "1");
  EXPECT_EQ(slurp("work/_preprocess_config.json"),
            "{\n  \"enabled\": true,\n  \"steps\": [\n    \"negative_bins_hygiene\",\n    {\n      \"kind\": "
            "\"smooth\",\n      \"on\": [\n        \"a\",\n        1.5,\n        null,\n        true\n      ],\n"
            "      \"window\": 3\n    }\n  ]\n}");
  EXPECT_EQ(slurp("in/user.json"), original);
  EXPECT_EQ(slurp("work/workspace.json"), "{\"rewritten\": 1}");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator("in")) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"user.json"});
  EXPECT_NE(r.err.find("input workspace copied for preprocessing path=in/user.json copy=work/workspace.json"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" INFO running preprocessing pipeline\n"), std::string::npos);

  // A copy that would land on the user's file is refused before any step.
  fs::remove_all("work");
  fs::remove("record");
  std::string onto = steps;
  onto.replace(onto.find("output_json: work/workspace.json"), 32, "output_json: in/./user.json");
  run_write("analysis.yaml", spec_text("  mode: workspace_json\n  workspace_json: {path: in/user.json}\n", onto));
  for (const char* command : {"run", "validate"}) {
    const auto refused = run_tarvelin({command, "--config", "analysis.yaml"}, {path, record});
    EXPECT_EQ(refused.exit_code, 1) << command;
    EXPECT_EQ(refused.err,
              "Error: the preprocessed workspace 'in/./user.json' is the input workspace 'in/user.json' that the run "
              "reads; writing there would replace it\n")
        << command;
  }
  EXPECT_FALSE(fs::exists("record"));
  EXPECT_FALSE(fs::exists("work"));
  EXPECT_EQ(slurp("in/user.json"), original);
}

TEST(RunCommand, PreprocessingFailuresStopTheRun) {
  REQUIRE_CASES();
  WorkDir wd;
  make_export("multichannel_histfactory", "config/example.xml", "exp");
  const std::string inputs =
      "  mode: histfactory_xml\n  histfactory: {export_dir: exp, combination_xml: exp/combination.xml, "
      "measurement: GaussExample}\n";
  const std::string preprocessing = "  preprocessing: {provenance_json: prov/p.json}\n";
  run_write("analysis.yaml", spec_text(inputs, preprocessing + kAllSteps, "enabled: true"));
  const std::string path = path_with_fake_python3("bin");
  const std::string record = "FAKE_PY_RECORD=" + (wd.path() / "record").string();

  const auto r = run_tarvelin({"run", "--config", "analysis.yaml", "--bundle", "b"}, {path, record, "FAKE_PY_EXIT=3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: preprocessing failed with exit code: Some(3)\n");
  const ChildRecord child = read_child_record("record");
  ASSERT_EQ(child.args.size(), 10u);
  EXPECT_EQ(child.args[8], "--provenance");
  EXPECT_EQ(child.args[9], "prov/p.json");
  EXPECT_TRUE(fs::is_directory("prov"));
  // Written before the failure, and kept: the workspace and the configuration.
  EXPECT_TRUE(fs::exists("work/workspace.json"));
  EXPECT_EQ(slurp("work/_preprocess_config.json"), "{\n  \"enabled\": true,\n  \"steps\": []\n}");
  // Nothing after it ran: no fit, scan, report, gate or bundle.
  EXPECT_FALSE(fs::exists("work/fit.json"));
  EXPECT_FALSE(fs::exists("work/report"));
  EXPECT_FALSE(fs::exists("b"));

  // A step with no JSON form stops the run before the child starts.
  fs::remove("record");
  run_write("analysis.yaml",
            spec_text(inputs, "  preprocessing:\n    steps:\n      - {[a, b]: 1}\n" + kAllSteps, "enabled: true"));
  const auto bad = run_tarvelin({"run", "--config", "analysis.yaml"}, {path, record});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Error: execution.preprocessing.steps[0] has no JSON form: key must be a string\n");
  EXPECT_FALSE(fs::exists("record"));

  // A block that is present but disabled: no file, no child.
  fs::remove_all("work");
  std::string import_only = no_steps();
  import_only.replace(import_only.find("enabled: false"), 14, "enabled: true");
  run_write("analysis.yaml", spec_text(inputs, "  preprocessing: {enabled: false}\n" + import_only));
  const auto off = run_tarvelin({"run", "--config", "analysis.yaml"}, {path, record});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_FALSE(fs::exists("work/_preprocess_config.json"));
  EXPECT_FALSE(fs::exists("record"));
}

// The project's own preprocessing module, run by the real python3 from the
// package beside the program: negative nominal bins of the run's copy
// become 0, other step kinds pass through, the provenance file says what
// was applied. The fit reads the copy: with the signal's negative bin at 0
// the expectation mu * signal + background equals the data at mu = 1 in
// every bin, which is then the best fit. The user's file is unchanged, and
// the bundle holds both, saying which one was preprocessed.
TEST(RunCommand, PreprocessingWithThePackagedModule) {
  WorkDir wd;
  const std::string original =
      R"({"channels": [{"name": "SR", "samples": [{"name": "sig", "data": [5.0, -1.5, 2.0], "modifiers": [
            {"name": "mu", "type": "normfactor", "data": null}]}, {"name": "bkg", "data": [1.0, 1.0, 1.0],
            "modifiers": []}]}],
            "observations": [{"name": "SR", "data": [6, 1, 3]}],
            "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}], "version": "1.0.0"})";
  run_write("ws.json", original);
  std::string steps = no_steps();
  steps.replace(steps.find("fit: {enabled: false"), 20, "fit: {enabled: true");
  run_write("analysis.yaml", spec_text("  mode: workspace_json\n  workspace_json: {path: ws.json}\n",
                                       "  preprocessing:\n    steps: [negative_bins_hygiene, {kind: smooth}]\n"
                                       "    provenance_json: prov/preprocess.json\n" +
                                           steps));
  const auto r = run_tarvelin({"run", "--config", "analysis.yaml", "--bundle", "b"}, {"PYTHONPATH"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp("ws.json"), original);
  const json ws = json::parse(slurp("work/workspace.json"));
  EXPECT_EQ(ws["channels"][0]["samples"][0]["data"], json::parse("[5.0, 0.0, 2.0]"));
  EXPECT_EQ(json::parse(r.out)["workspace_json"], "work/workspace.json");
  const json fit = json::parse(slurp("work/fit.json"));
  ASSERT_EQ(fit["parameter_names"], json::parse(R"(["mu"])"));
  EXPECT_NEAR(fit["bestfit"][0].get<double>(), 1.0, 1e-5);
  const json prov = json::parse(slurp("prov/preprocess.json"));
  EXPECT_EQ(prov["steps"], json::parse(R"([{"applied": true, "bins_changed": 1, "index": 0,
      "kind": "negative_bins_hygiene"}, {"applied": false, "index": 1, "kind": "smooth"}])"));
  EXPECT_EQ(prov["input"], "work/workspace.json");

  EXPECT_EQ(slurp("b/inputs/workspace.json"), original);
  EXPECT_EQ(slurp("b/outputs/workspace.json"), slurp("work/workspace.json"));
  const json bundle = json::parse(slurp("b/provenance.json"));
  const auto role_of = [&](const char* list, const std::string& bundle_path) {
    for (const auto& f : bundle[list]) {
      if (f["bundle_path"] == bundle_path) return f["role"].get<std::string>();
    }
    return std::string("absent");
  };
  EXPECT_EQ(role_of("inputs", "inputs/workspace.json"), "workspace_json_input");
  EXPECT_EQ(role_of("outputs", "outputs/workspace.json"), "workspace_json");
  const std::string note =
      "preprocessing: the input workspace ws.json was copied to work/workspace.json (outputs/workspace.json), which "
      "the preprocessing module rewrote and the later steps read; the input workspace was not changed";
  EXPECT_NE(std::find(bundle["notes"].begin(), bundle["notes"].end(), note), bundle["notes"].end()) << bundle.dump(1);
}

// A path that is not valid UTF-8 cannot be printed; the run refuses it
// before any step.
TEST(RunCommand, PathsThatAreNotUnicodeAreRefusedFirst) {
  WorkDir wd;
  const fs::path dir = std::string("spec\xff");
  run_write(dir / "ws.json", "{}");
  run_write(dir / "analysis.yaml", spec_text("  mode: workspace_json\n  workspace_json: {path: ws.json}\n",
                                             "  preprocessing: {steps: []}\n" + no_steps()));
  const std::string path = path_with_fake_python3("bin");
  const std::string record = "FAKE_PY_RECORD=" + (wd.path() / "record").string();
  for (const char* command : {"run", "validate"}) {
    const auto r = run_tarvelin({command, "--config", (dir / "analysis.yaml").string()}, {path, record});
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "Error: path contains invalid UTF-8 characters\n") << command;
  }
  EXPECT_FALSE(fs::exists("record"));
  EXPECT_FALSE(fs::exists(dir / "_preprocess_config.json"));
}

// A program installed under `prefix` as `make install` lays it out (a link
// to the detached copy in prefix/bin, the gate's script, schema and the
// package under prefix/share/tarvelin), with a stub comparison script that
// prints its arguments and search path to both streams and exits with the
// status it is told.
std::string install_gate_stub(const fs::path& prefix) {
  fs::create_directories(prefix / "bin");
  std::error_code ec;
  fs::create_hard_link(testing::detached_program(), prefix / "bin/tarvelin", ec);
  if (ec) fs::copy_file(testing::detached_program(), prefix / "bin/tarvelin");
  run_write(prefix / "share/tarvelin/schemas/trex/analysis_spec_v0.schema.json", "{}");
  run_write(prefix / "share/tarvelin/python/tarvelin/__init__.py", "");
  run_write(prefix / "share/tarvelin/tools/compare_trex_analysis_spec_with_latest_baseline.py",
            "import os, sys\n"
            "print('args=' + ' '.join(sys.argv))\n"
            "print('PYTHONPATH=' + os.environ.get('PYTHONPATH', '<unset>'))\n"
            "sys.stderr.write('compared\\n')\n"
            "sys.exit(int(os.environ.get('STUB_STATUS', '0')))\n");
  return (prefix / "bin/tarvelin").string();
}

// The gate runs the comparison script beside the program only: an
// installation's, or the checkout's of the build tree. A checkout in the
// working folder, with a script of its own, is never run.
TEST(RunCommand, BaselineGate) {
  REQUIRE_CASES();
  WorkDir wd;
  fs::copy_file(kCases / "multichannel_histfactory/multichannel_data.json", "user.json");
  // A checkout planted in the working folder.
  run_write("docs/schemas/trex/analysis_spec_v0.schema.json", "{}");
  run_write("bindings/qx-py/python/tarvelin/__init__.py", "");
  run_write("tests/compare_trex_analysis_spec_with_latest_baseline.py",
            "import sys\nsys.stderr.write('planted script ran\\n')\nsys.exit(0)\n");
  run_write("spec/analysis.yaml",
            spec_text("  mode: workspace_json\n  workspace_json: {path: ../user.json}\n", no_steps(), "enabled: true"));
  const std::string manifest = "spec/baselines/latest_trex_analysis_spec_manifest.json";
  const testing::RunOptions installed{.program = install_gate_stub(wd.path() / "prefix")};

  const auto missing = run_tarvelin({"run", "--config", "spec/analysis.yaml"}, {}, installed);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Error: analysis spec baseline_compare gate is enabled, but manifest is missing: " + manifest + "\n");
  const auto v = run_tarvelin({"validate", "--config", "spec/analysis.yaml"}, {}, installed);
  EXPECT_EQ(v.err, missing.err);
  run_write(manifest, "{}");

  // A program with nothing beside it refuses, saying where it looked and
  // how to install the script; the working folder's script does not run.
  const fs::path detached_bin = fs::path(testing::detached_program()).parent_path();
  const auto none = run_tarvelin({"run", "--config", "spec/analysis.yaml", "--bundle", "b"}, {},
                                 testing::RunOptions{.program = testing::detached_program()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  // Its folder and the three nearest above it.
  std::string looked;
  fs::path dir = detached_bin;
  for (int i = 0; i < 4; ++i, dir = dir.parent_path()) {
    looked += (i == 0 ? "" : ", ") + dir.string();
    if (dir == dir.parent_path()) break;
  }
  EXPECT_EQ(none.err,
            "Error: baseline_compare gate requires its comparison script beside the program, but none was found: "
            "looked for tests/compare_trex_analysis_spec_with_latest_baseline.py (a checkout) and "
            "share/tarvelin/tools/compare_trex_analysis_spec_with_latest_baseline.py (an installation) in " +
                looked +
                "; `make install PREFIX=<prefix>` puts it in <prefix>/share/tarvelin/tools for "
                "<prefix>/bin/tarvelin, and the program of a build tree takes its checkout's; a script in or above "
                "the working folder is never run\n");
  EXPECT_FALSE(fs::exists("b"));

  // The installed script runs: its status decides, its streams are shown;
  // the package beside it comes first on the search path, the user's
  // relative entries are left out.
  const auto failed = run_tarvelin({"run", "--config", "spec/analysis.yaml", "--bundle", "b"},
                                   {"STUB_STATUS=2", "PYTHONPATH=/inherited:rel"}, installed);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  const fs::path share = wd.path() / "prefix/share/tarvelin";
  EXPECT_EQ(failed.err,
            "Error: analysis spec baseline_compare gate failed (status=exit code: 2). Report: "
            "spec/trex_analysis_spec_compare_report.json\nstdout:\nargs=" +
                (share / "tools/compare_trex_analysis_spec_with_latest_baseline.py").string() + " --manifest " +
                manifest + " --schema " + (share / "schemas/trex/analysis_spec_v0.schema.json").string() +
                " --out spec/trex_analysis_spec_compare_report.json\nPYTHONPATH=" + (share / "python").string() +
                ":/inherited\n\nstderr:\ncompared\n\n");
  EXPECT_FALSE(fs::exists("b"));  // no bundle after a failed gate

  // An interpreter planted in the working folder is not run: python3 from
  // PATH is.
  run_write(".venv/bin/python", "#!/bin/sh\nexit 9\n");
  fs::permissions(".venv/bin/python", fs::perms::owner_all);
  const auto passed =
      run_tarvelin({"--log-level", "info", "run", "--config", "spec/analysis.yaml"}, {"TARVELIN_PYTHON"}, installed);
  ASSERT_EQ(passed.exit_code, 0) << passed.err;
  EXPECT_EQ(json::parse(passed.out)["gates"]["baseline_compare_report"], "spec/trex_analysis_spec_compare_report.json");
  EXPECT_NE(passed.err.find("analysis spec baseline_compare gate passed "
                            "report=spec/trex_analysis_spec_compare_report.json"),
            std::string::npos);
  EXPECT_EQ(passed.err.find("planted script ran"), std::string::npos) << passed.err;

  // The installation's schema is required beside its script; the working
  // folder's does not stand in.
  fs::remove(share / "schemas/trex/analysis_spec_v0.schema.json");
  const auto no_schema = run_tarvelin({"run", "--config", "spec/analysis.yaml"}, {}, installed);
  EXPECT_EQ(no_schema.err, "Error: analysis spec schema is missing: " +
                               (share / "schemas/trex/analysis_spec_v0.schema.json").string() + "\n");

  // The built program takes its checkout's script, never the one here.
  if (fs::path(TARVELIN_CLI_BINARY).lexically_relative(kRunSource).native().starts_with("..")) return;
  const auto own = run_tarvelin({"run", "--config", "spec/analysis.yaml"}, {"STUB_STATUS=0"});
  EXPECT_EQ(own.exit_code, 1);
  EXPECT_EQ(own.err.find("planted script ran"), std::string::npos) << own.err;
  EXPECT_NE(own.err.find("is not a trex_analysis_spec_baseline_manifest_v0 document"), std::string::npos) << own.err;
}

TEST(ValidateCommand, FailuresPrintNothing) {
  WorkDir wd;
  fs::create_directories("adir");
  // A file that cannot be read as a configuration is named, then the
  // reader's field, rule and position; a readable one that names something
  // impossible is refused as it stands; a file that cannot be read at all is
  // named by the system's error. Each the same through run and validate.
  const auto unreadable = [](const std::string& file, const std::string& cause) {
    return "Error: failed to parse run configuration " + file + "\n\nCaused by:\n    " + cause + "\n";
  };
  struct Case {
    std::string file, text, expected;
  };
  const std::vector<Case> cases = {
      {"c.yaml", "histfactory_xml: a\nout_dir: o\nout_dir: p\n",
       unreadable("c.yaml", "duplicate entry with key \"out_dir\"")},
      {"c.yaml", "out_dir: o\n", unreadable("c.yaml", "missing field `histfactory_xml`")},
      {"c.yaml", "", unreadable("c.yaml", "EOF while parsing a value")},
      {"c.yaml", "histfactory_xml: a\nout_dir: o\nsqrt_s_tev: '13.6'\n",
       unreadable("c.yaml", "sqrt_s_tev: invalid type: string \"13.6\", expected f64 at line 3 column 13")},
      {"c.yaml", "histfactory_xml: a\nout_dir: [o\n",
       unreadable("c.yaml",
                  "did not find expected ',' or ']' at line 3 column 1, while parsing a flow sequence at line 2 "
                  "column 10")},
      {"conf/c.json", R"({"histfactory_xml": "a", "out_dir": "o", "threads": -1})",
       unreadable("conf/c.json", "invalid value: integer `-1`, expected usize at line 1 column 54")},
      {"c.yaml", "schema_version: trex_analysis_spec_v0\nanalysis: {name: demo}\n",
       unreadable("c.yaml", "analysis: missing field `description` at line 2 column 11")},
      {"c.yaml", spec_text("  mode: trex_config_txt\n  trex_config_txt: {config_path: job.config}\n", no_steps()),
       "Error: invalid run specification c.yaml\n\nCaused by:\n    execution.import.enabled must be true for "
       "mode=trex_config_txt (needs a workspace.json path)\n"},
  };
  for (const auto& c : cases) {
    run_write(c.file, c.text);
    for (const char* command : {"validate", "run"}) {
      const auto r = run_tarvelin({command, "--config", c.file});
      EXPECT_EQ(r.exit_code, 1) << command << " " << c.text;
      EXPECT_EQ(r.out, "") << command << " " << c.text;
      EXPECT_EQ(r.err, c.expected) << command << " " << c.text;
    }
    fs::remove(c.file);
  }
  run_write("c.yaml", "histfactory_xml: adir\nout_dir: o\n");
  const auto absent = run_tarvelin({"validate", "--config", "c.yaml"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.out, "");
  EXPECT_EQ(absent.err, "Error: histfactory_xml not found: adir\n");
  fs::remove("c.yaml");
  for (const char* command : {"validate", "run"}) {
    const auto r = run_tarvelin({command, "--config", "none.yaml"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: cannot read none.yaml: No such file or directory (os error 2)\n") << command;
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("."), fs::directory_iterator()).size(), 2u)
      << "nothing written beside adir and conf";
  // Non-finite numbers and absent paths print as null.
  run_write("a.xml", "");
  run_write("c.yaml", "histfactory_xml: a.xml\nout_dir: o\nsqrt_s_tev: .nan\n");
  const auto r = run_tarvelin({"validate", "--config", "c.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json digest = json::parse(r.out);
  EXPECT_TRUE(digest["render"]["sqrt_s_tev"].is_null());
  EXPECT_TRUE(digest["render"]["pdf"].is_null());
  EXPECT_EQ(run_tarvelin({"validate", "--config", "c.yaml"}).out, r.out);  // no time, host or random value
}

}  // namespace
}  // namespace qx::cli
