// The repository's baseline comparison script behind the `run` gate: the
// schema it is given is the program's own analysis_spec_v0; a baseline is
// recorded from a run, an unchanged rerun passes the gate, and a rerun on
// data with 25 more events fails it with the script's findings in the error
// and writes no bundle. A fit of another length fails, malformed inputs give
// one line, the report never replaces what the comparison reads, an
// unusable max_slowdown is refused, and an installed program finds its
// tools from any folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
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

struct ProgramRun {
  int status = -1;  // -1 when it could not be started or ended by a signal
  std::string out;
  std::string err;
};

// Runs a program (found on PATH when the name has no "/"), its output
// captured through files in the current directory.
ProgramRun run_captured(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, ".run_out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, ".run_err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(".run_out");
    run.err = slurp(".run_err");
  }
  posix_spawn_file_actions_destroy(&actions);
  fs::remove(".run_out");
  fs::remove(".run_err");
  return run;
}

int run_program(const std::vector<std::string>& args) { return run_captured(args).status; }

// Standard error without the log's warnings: the fixture's signal carries a
// normalisation and a shape factor, whose product alone its data measure,
// and the fit step says so before the gate speaks.
std::string without_warnings(const std::string& err) {
  std::string out;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = std::min(err.find('\n', at), err.size());
    const std::string line = err.substr(at, end - at + 1);
    if (line.find("Z  WARN ") == std::string::npos) out += line;
    at = end + 1;
  }
  return out;
}

// The specification of these tests: the gate on or off, the fit step on or
// off (off keeps the fit result a test has edited), and max_slowdown.
std::string spec(bool gate, bool fit = true, const std::string& max_slowdown = "1.5") {
  return std::string(
             "schema_version: trex_analysis_spec_v0\n"
             "analysis: {name: gate, description: baseline gate}\n"
             "inputs:\n"
             "  mode: workspace_json\n"
             "  workspace_json: {path: ../user.json}\n"
             "execution:\n"
             "  determinism: {threads: 1}\n"
             "  import: {enabled: false, output_json: work/workspace.json}\n"
             "  fit: {enabled: " + std::string(fit ? "true" : "false") + ", output_json: work/fit.json}\n"
             "  profile_scan: {enabled: false, start: 0, stop: 2, points: 5, output_json: work/scan.json}\n"
             "  report: {enabled: false, out_dir: work/report, overwrite: false, include_covariance: false,\n"
             "           histfactory_xml: null, skip_uncertainty: true, uncertainty_grouping: prefix_1,\n"
             "           render: {enabled: false}, blind_regions: []}\n"
             "gates:\n"
             "  baseline_compare: {enabled: ") +
         (gate ? "true" : "false") + ", baseline_dir: baselines, require_same_host: true, max_slowdown: " +
         max_slowdown + "}\n";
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
  EXPECT_TRUE(without_warnings(changed.err).starts_with(head)) << changed.err;
  EXPECT_NE(changed.err.find("baseline comparison: FAIL (3 of 5 checks passed)\n\nstderr:\n\n"), std::string::npos)
      << changed.err;
  EXPECT_FALSE(fs::exists("bundle"));
  EXPECT_EQ(json::parse(slurp("spec/trex_analysis_spec_compare_report.json"))["status"], "fail");
}

// A checkout-like working directory with a baseline recorded from one run;
// the gate is then on and the fit step off, so that an edited fit result is
// what the gate compares. Returns the baseline file's path.
std::string record_baseline(WorkDir& wd) {
  fs::create_directories("tests");
  fs::create_directories("docs/schemas/trex");
  fs::copy_file(kSource / kScript, kScript);
  fs::copy_file(kSource / kSchema, kSchema);
  fs::copy_file(kSource / "tests/cli/fixtures/export_histfactory/roundtrip_workspace.json", "user.json");
  wd.write("spec/analysis.yaml", spec(false));
  const auto first = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(run_program({"python3", kScript, "--record", "--workspace", "user.json", "--fit", "spec/work/fit.json",
                         "--baseline-dir", "spec/baselines", "--schema", kSchema}),
            0);
  wd.write("spec/analysis.yaml", spec(true, false));
  const json manifest = json::parse(slurp("spec/baselines/latest_trex_analysis_spec_manifest.json"));
  return "spec/baselines/" + manifest["baseline"].get<std::string>();
}

// A fit result cut short (or emptied) no longer passes: every list is
// compared whole and the finding names the field and both lengths.
TEST(BaselineCompare, AFitOfAnotherLengthFails) {
  if (run_program({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "no python3 on PATH";
  WorkDir wd;
  record_baseline(wd);
  const std::string recorded = slurp("spec/work/fit.json");
  const json fit = json::parse(recorded);
  const std::size_t n = fit["parameter_names"].size();
  ASSERT_GT(n, 3u);
  const std::string all = std::to_string(n);
  struct Case {
    std::string field;
    std::size_t keep;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {"bestfit", 3, {"fit: bestfit has 3 entries for " + all + " parameter names", "fit: bestfit has 3 entries, baseline " + all}},
      {"bestfit", 0, {"fit: bestfit has 0 entries for " + all + " parameter names", "fit: bestfit has 0 entries, baseline " + all}},
      {"uncertainties", 1, {"fit: uncertainties has 1 entries, baseline " + all}},
      {"parameter_names", 2, {"fit: parameter_names has 2 entries, baseline " + all}},
  };
  for (const Case& c : cases) {
    json cut = fit;
    cut[c.field] = json(std::vector<json>(fit[c.field].begin(), fit[c.field].begin() + c.keep));
    wd.write("spec/work/fit.json", cut.dump());
    const auto r = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
    EXPECT_EQ(r.exit_code, 1) << c.field << " " << c.keep;
    EXPECT_NE(r.err.find("gate failed (status=exit code: 2)"), std::string::npos) << r.err;
    for (const std::string& finding : c.findings) EXPECT_NE(r.err.find(finding + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("baseline comparison: FAIL (4 of 5 checks passed)"), std::string::npos) << r.err;
  }
  wd.write("spec/work/fit.json", recorded);
  const auto same = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
  EXPECT_EQ(same.exit_code, 0) << same.err;
}

// Inputs that are not what they should be end the script with one line on
// its standard error and status 1: no traceback, no hang on a FIFO and no
// endless read of a device.
TEST(BaselineCompare, MalformedInputsGiveOneLine) {
  if (run_program({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "no python3 on PATH";
  WorkDir wd;
  const std::string baseline = record_baseline(wd);
  const std::string manifest = "spec/baselines/latest_trex_analysis_spec_manifest.json";
  const std::string good_manifest = slurp(manifest);
  const std::string good_baseline = slurp(baseline);
  json edited = json::parse(good_manifest);
  edited["baseline"] = "../work/fit.json";
  json no_observed = json::parse(good_baseline);
  no_observed["expected_data"].erase("observed");
  json fit_list = json::parse(good_baseline);
  fit_list["fit"] = json::array({1, 2});
  json text_bestfit = json::parse(good_baseline);
  text_bestfit["fit"]["bestfit"][0] = "one";
  // An integer no double holds, written in place of a marker value.
  json huge_bestfit = json::parse(good_baseline);
  huge_bestfit["fit"]["bestfit"][0] = 987654321;
  std::string huge_text = huge_bestfit.dump();
  huge_text.replace(huge_text.find("987654321"), 9, "1" + std::string(400, '0'));
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Paths that are not regular files: a device that never ends and a FIFO
  // nobody writes to; both are refused before they are read.
  ASSERT_EQ(::mkfifo("fifo.json", 0600), 0);
  json device_workspace = json::parse(good_manifest);
  device_workspace["workspace"] = "/dev/zero";
  json fifo_workspace = json::parse(good_manifest);
  fifo_workspace["workspace"] = (fs::current_path() / "fifo.json").string();
  // A workspace past the size the script reads whole (sparse: no disk used),
  // refused by its size instead of running out of memory.
  std::ofstream("large.json").close();
  fs::resize_file("large.json", std::uintmax_t{600} << 20);
  json large_workspace = json::parse(good_manifest);
  large_workspace["workspace"] = (fs::current_path() / "large.json").string();
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {manifest, "{\"schema_version\": ", "manifest spec/baselines/latest_trex_analysis_spec_manifest.json is not valid JSON"},
      {manifest, "[1, 2]", "manifest spec/baselines/latest_trex_analysis_spec_manifest.json must be a JSON object"},
      {manifest, edited.dump(), "`baseline` must be a file name in the manifest's folder, got '../work/fit.json'"},
      {baseline, no_observed.dump(), "`expected_data` has no `observed`"},
      {baseline, fit_list.dump(), "`fit` must be a JSON object"},
      {baseline, text_bestfit.dump(), "`fit` `bestfit` must be a list of numbers"},
      {baseline, huge_text, "`fit` `bestfit` holds an integer of 401 digits, beyond the range of a double"},
      {baseline, deep, " is nested too deeply to read"},
      {manifest, device_workspace.dump(), "workspace /dev/zero is not a regular file"},
      {manifest, fifo_workspace.dump(), "fifo.json is not a regular file"},
      {manifest, large_workspace.dump(), "large.json is 629145600 bytes, more than the 512 MiB this comparison reads"},
  };
  for (const auto& [file, text, message] : cases) {
    wd.write(file, text);
    const auto r = run_tarvelin({"run", "--config", "spec/analysis.yaml"}, {}, {.timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, 1) << message;
    const auto at = r.err.find("\nstderr:\nerror: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gate failed (status=exit code: 1)"), std::string::npos) << r.err;
    const std::string line = r.err.substr(at + 9);
    EXPECT_NE(line.find(message), std::string::npos) << r.err;
    EXPECT_EQ(line.find('\n'), line.size() - 2) << "one line: " << r.err;  // the line, then the closing blank line
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    wd.write(manifest, good_manifest);
    wd.write(baseline, good_baseline);
  }
}

// The report path of the gate is refused when it is, by any spelling, a
// file the comparison reads; nothing is written and the baseline survives.
TEST(BaselineCompare, TheReportNeverReplacesWhatItReads) {
  if (run_program({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "no python3 on PATH";
  WorkDir wd;
  const std::string baseline = record_baseline(wd);
  const std::string report = "spec/trex_analysis_spec_compare_report.json";
  const std::string manifest = "spec/baselines/latest_trex_analysis_spec_manifest.json";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fs::path(baseline).filename().string(), "baseline"},
      {"latest_trex_analysis_spec_manifest.json", "manifest"},
  };
  for (const auto& [target, name] : cases) {
    const std::string before = slurp(baseline) + slurp(manifest);
    fs::remove(report);
    fs::create_symlink(fs::path("baselines") / target, report);
    const auto r = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_NE(r.err.find("error: --out " + report + " is the " + name + " the comparison reads"), std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(baseline) + slurp(manifest), before) << name;
    EXPECT_TRUE(fs::is_symlink(report));
  }
  // A hard link is the same file too.
  fs::remove(report);
  fs::create_hard_link(baseline, report);
  const auto hard = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
  EXPECT_EQ(hard.exit_code, 1);
  EXPECT_NE(hard.err.find("is the baseline the comparison reads"), std::string::npos) << hard.err;
  fs::remove(report);
  EXPECT_EQ(run_tarvelin({"run", "--config", "spec/analysis.yaml"}).exit_code, 0);
}

// max_slowdown is a slowdown factor: below 1 (or NaN) it is refused by an
// enabled gate and by `validate`, before any step runs (the fit step writes
// nothing); 1 and .inf pass.
TEST(BaselineCompare, MaxSlowdownIsChecked) {
  WorkDir wd;
  fs::copy_file(kSource / "tests/cli/fixtures/export_histfactory/roundtrip_workspace.json", "user.json");
  wd.write("spec/baselines/latest_trex_analysis_spec_manifest.json", "{}");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"0.5", "0.5"}, {"0", "0"}, {"-2", "-2"}, {".nan", "NaN"}, {"-.inf", "-inf"}};
  for (const auto& [written, shown] : refused) {
    wd.write("spec/analysis.yaml", spec(true, true, written));
    const std::string message =
        "Error: invalid run specification spec/analysis.yaml\n\nCaused by:\n    "
        "gates.baseline_compare.max_slowdown must be a number of at least 1 (.inf "
        "for no limit), got " +
        shown + "\n";
    for (const char* command : {"run", "validate"}) {
      const auto r = run_tarvelin({command, "--config", "spec/analysis.yaml"});
      EXPECT_EQ(r.exit_code, 1) << command << " " << written;
      EXPECT_EQ(r.err, message) << command;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists("spec/work")) << written;
  }
  for (const std::string accepted : {"1", ".inf"}) {
    wd.write("spec/analysis.yaml", spec(true, false, accepted));
    const auto r = run_tarvelin({"validate", "--config", "spec/analysis.yaml"});
    EXPECT_EQ(r.exit_code, 0) << accepted << r.err;
  }
  // A disabled gate is not looked at.
  wd.write("spec/analysis.yaml", spec(false, false, "0.5"));
  EXPECT_EQ(run_tarvelin({"validate", "--config", "spec/analysis.yaml"}).exit_code, 0);
}

// Run from a folder outside any checkout, the program of a build tree inside
// the checkout uses that checkout's script and schema.
TEST(BaselineCompare, TheBuildTreeFindsItsCheckout) {
  if (run_program({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "no python3 on PATH";
  const fs::path build_dir = fs::path(TARVELIN_CLI_BINARY).parent_path().parent_path().parent_path();
  if (build_dir.parent_path() != kSource) GTEST_SKIP() << "the build tree is not a folder of the checkout";
  WorkDir wd;
  fs::copy_file(kSource / "tests/cli/fixtures/export_histfactory/roundtrip_workspace.json", "user.json");
  wd.write("spec/analysis.yaml", spec(false));
  ASSERT_EQ(run_tarvelin({"run", "--config", "spec/analysis.yaml"}).exit_code, 0);
  ASSERT_EQ(run_program({"python3", (kSource / kScript).string(), "--record", "--workspace", "user.json", "--fit",
                         "spec/work/fit.json", "--baseline-dir", "spec/baselines", "--schema",
                         (kSource / kSchema).string()}),
            0);
  wd.write("spec/analysis.yaml", spec(true));
  const auto passed = run_tarvelin({"run", "--config", "spec/analysis.yaml"});
  ASSERT_EQ(passed.exit_code, 0) << passed.err;
  EXPECT_EQ(json::parse(slurp("spec/trex_analysis_spec_compare_report.json"))["status"], "pass");
}

// `make install` into a prefix with a space, then the installed program run
// from a folder outside any checkout: the gate finds the installed script
// and schema and passes; without them it says what it missed.
TEST(BaselineCompare, AnInstalledProgramFindsItsTools) {
  if (run_program({"python3", "-c", "pass"}) != 0) GTEST_SKIP() << "no python3 on PATH";
  if (run_program({"make", "--version"}) != 0) GTEST_SKIP() << "no make on PATH";
  WorkDir wd;
  const fs::path build_dir = fs::path(TARVELIN_CLI_BINARY).parent_path().parent_path().parent_path();
  const fs::path prefix = wd.path() / "inst all" / "pre fix";
  // The build is already done: the prerequisites of `install` are taken as made.
  const auto install = run_captured({"make", "-s", "-C", kSource.string(), "-o", "build", "-o", "configure", "-o",
                                     "setup", "install", "BUILD_DIR=" + build_dir.string(),
                                     "PREFIX=" + prefix.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const fs::path program = prefix / "bin/tarvelin";
  const fs::path script = prefix / "share/tarvelin/tools/compare_trex_analysis_spec_with_latest_baseline.py";
  const fs::path schema = prefix / "share/tarvelin/schemas/trex/analysis_spec_v0.schema.json";
  ASSERT_TRUE(fs::is_regular_file(program));
  ASSERT_TRUE(fs::is_regular_file(script));
  EXPECT_EQ(slurp(schema.string()), slurp((kSource / kSchema).string()));

  fs::create_directories("away");
  fs::current_path("away");
  fs::copy_file(kSource / "tests/cli/fixtures/export_histfactory/roundtrip_workspace.json", "user.json");
  wd.write("away/spec/analysis.yaml", spec(false));
  ASSERT_EQ(run_captured({program.string(), "run", "--config", "spec/analysis.yaml"}).status, 0);
  ASSERT_EQ(run_program({"python3", script.string(), "--record", "--workspace", "user.json", "--fit",
                         "spec/work/fit.json", "--baseline-dir", "spec/baselines", "--schema", schema.string()}),
            0);
  wd.write("away/spec/analysis.yaml", spec(true));
  const auto passed = run_captured({program.string(), "run", "--config", "spec/analysis.yaml"});
  ASSERT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(json::parse(passed.out)["gates"]["baseline_compare_report"], "spec/trex_analysis_spec_compare_report.json");
  EXPECT_EQ(json::parse(slurp("spec/trex_analysis_spec_compare_report.json"))["status"], "pass");

  fs::rename(schema, schema.string() + ".away");
  const auto no_schema = run_captured({program.string(), "run", "--config", "spec/analysis.yaml"});
  EXPECT_EQ(no_schema.status, 1);
  EXPECT_EQ(without_warnings(no_schema.err), "Error: analysis spec schema is missing: " + schema.string() + "\n");
  fs::remove(script);
  const auto none = run_captured({program.string(), "run", "--config", "spec/analysis.yaml"});
  EXPECT_EQ(none.status, 1);
  // Where it looked (the prefix's bin/ and the three folders above it) and
  // how to install the script.
  EXPECT_EQ(without_warnings(none.err),
            "Error: baseline_compare gate requires its comparison script beside the program, but none was found: "
            "looked for tests/compare_trex_analysis_spec_with_latest_baseline.py (a checkout) and "
            "share/tarvelin/tools/compare_trex_analysis_spec_with_latest_baseline.py (an installation) in " +
                (prefix / "bin").string() + ", " + prefix.string() + ", " + prefix.parent_path().string() + ", " +
                wd.path().string() +
                "; `make install PREFIX=<prefix>` puts it in <prefix>/share/tarvelin/tools for "
                "<prefix>/bin/tarvelin, and the program of a build tree takes its checkout's; a script in or above "
                "the working folder is never run\n");
  fs::current_path(wd.path());
}

}  // namespace
}  // namespace qx::cli
