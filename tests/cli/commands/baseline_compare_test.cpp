// The repository's baseline comparison script behind the `run` gate: the
// schema it is given is the program's own analysis_spec_v0; a baseline is
// recorded from a run, an unchanged rerun passes the gate, and a rerun on
// data with 25 more events fails it with the script's findings in the error
// and writes no bundle.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "schemas/schemas.hpp"
#include "test_paths.hpp"

extern char** environ;

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_tarvelin;
using testing::slurp;
using testing::WorkDir;

const fs::path kSource = TARVELIN_SOURCE_DIR;
const char* kScript = "tests/compare_trex_analysis_spec_with_latest_baseline.py";
const char* kSchema = "docs/schemas/trex/analysis_spec_v0.schema.json";

// Runs a program found on PATH and returns its exit status (-1 when it
// could not be started or ended by a signal).
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string spec(bool gate) {
  return std::string(
             "schema_version: trex_analysis_spec_v0\n"
             "analysis: {name: gate, description: baseline gate}\n"
             "inputs:\n"
             "  mode: workspace_json\n"
             "  workspace_json: {path: ../user.json}\n"
             "execution:\n"
             "  determinism: {threads: 1}\n"
             "  import: {enabled: false, output_json: work/workspace.json}\n"
             "  fit: {enabled: true, output_json: work/fit.json}\n"
             "  profile_scan: {enabled: false, start: 0, stop: 2, points: 5, output_json: work/scan.json}\n"
             "  report: {enabled: false, out_dir: work/report, overwrite: false, include_covariance: false,\n"
             "           histfactory_xml: null, skip_uncertainty: true, uncertainty_grouping: prefix_1,\n"
             "           render: {enabled: false}, blind_regions: []}\n"
             "gates:\n"
             "  baseline_compare: {enabled: ") +
         (gate ? "true" : "false") + ", baseline_dir: baselines, require_same_host: true, max_slowdown: 1.5}\n";
}

TEST(BaselineCompare, TheSchemaIsTheEmbeddedOne) {
  const auto embedded = schemas::find_schema("analysis_spec_v0");
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(slurp((kSource / kSchema).string()), std::string(*embedded));
}

TEST(BaselineCompare, UnchangedDataPassesAndTwentyFiveMoreEventsFail) {
  if (run_program({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "no python3 on PATH";
  WorkDir wd;
  // The working directory is the repository root the gate looks for.
  fs::create_directories("tests");
  fs::create_directories("docs/schemas/trex");
  fs::copy_file(kSource / kScript, kScript);
  fs::copy_file(kSource / kSchema, kSchema);
  fs::copy_file(kSource / "tests/cli/fixtures/export_histfactory/roundtrip_workspace.json", "user.json");
  wd.write("spec/analysis.yaml", spec(false));
  const auto first = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
  ASSERT_EQ(first.exit_code, 0) << first.err;

  ASSERT_EQ(run_program({"python3", kScript, "--record", "--workspace", "user.json", "--fit", "spec/work/fit.json",
                         "--baseline-dir", "spec/baselines", "--schema", kSchema, "--analysis-spec",
                         "spec/analysis.yaml"}),
            0);
  const json manifest = json::parse(slurp("spec/baselines/latest_trex_analysis_spec_manifest.json"));
  const json baseline = json::parse(slurp("spec/baselines/" + manifest["baseline"].get<std::string>()));
  EXPECT_EQ(baseline["schema_version"], "trex_baseline_v0");
  EXPECT_EQ(baseline["expected_data"]["observed"]["SR"], json({57.0, 9.0, 30.0}));

  wd.write("spec/analysis.yaml", spec(true));
  const auto same = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(json::parse(same.out)["gates"]["baseline_compare_report"], "spec/trex_analysis_spec_compare_report.json");
  const json passed = json::parse(slurp("spec/trex_analysis_spec_compare_report.json"));
  EXPECT_EQ(passed["status"], "pass");
  EXPECT_EQ(passed["checks"].size(), 5u);  // schema, host, observed, nominal, fit

  json user = json::parse(slurp("user.json"));
  user["observations"][1]["data"][0] = 57.0 + 25.0;
  wd.write("user.json", user.dump());
  const auto changed = run_tarvelin({"run", "--config", "spec/analysis.yaml", "--bundle", "bundle"});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(changed.out, "");
  const std::string head =
      "Error: analysis spec baseline_compare gate failed (status=exit code: 2). Report: "
      "spec/trex_analysis_spec_compare_report.json\nstdout:\n"
      "observed data: channel SR bin 0: 82.0 (baseline 57.0, change +25)\nfit: ";
  EXPECT_TRUE(changed.err.starts_with(head)) << changed.err;
  EXPECT_NE(changed.err.find("baseline comparison: FAIL (3 of 5 checks passed)\n\nstderr:\n\n"), std::string::npos)
      << changed.err;
  EXPECT_FALSE(fs::exists("bundle"));
  EXPECT_EQ(json::parse(slurp("spec/trex_analysis_spec_compare_report.json"))["status"], "fail");
}

}  // namespace
}  // namespace qx::cli
