// `import trex-config` through the built program: the workspace and the
// three side documents (golden analysis specification), the order of writes
// when a step fails, the base directory and stem rules, and the bundle's
// arguments. `trex import-config` with a fake interpreter
// (tests/cli/fixtures/fake_python): the child's command line, working
// directory and PYTHONPATH, and how its outcome is relayed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "config/analysis_spec.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_tarvelin;
using testing::slurp;
using testing::WorkDir;

const fs::path kTrexImportSource = TARVELIN_SOURCE_DIR;
const fs::path kTrexImportHzz = fs::path(TARVELIN_REFERENCE_DIR) / "root-files/uproot-HZZ.root";
const fs::path kTrexImportFakePython = kTrexImportSource / "tests/cli/fixtures/fake_python";

const char* kTrexImportConfig =
    "Job: j\n  POI: mu\n"
    "Sample: sig\n  File: hzz.root\n  Weight: EventWeight\n  NormFactor: mu\n  FillColour: 2\n"
    "Region: SR\n  Variable: MET_px,2,-50,50\n  Selection: NMuon >= 2\n";

#define REQUIRE_HZZ() \
  if (!fs::exists(kTrexImportHzz)) FAIL() << "reference/root-files not found"

TEST(TrexImportCommand, WritesTheWorkspaceReportsSpecificationAndBundle) {
  REQUIRE_HZZ();
  WorkDir wd;
  wd.write("analysis/job.config", kTrexImportConfig);
  fs::create_symlink(kTrexImportHzz, wd.path() / "analysis/hzz.root");
  const auto r = run_tarvelin({"import", "trex-config", "--config", "analysis/job.config", "-o", "ws.json",
                               "--analysis-yaml", "out/specs/a.yaml", "--coverage-json", "reports/keys.json",
                               "--expr-coverage-json", "reports/exprs.json", "--bundle", "bundle"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Relative ROOT paths resolve against the configuration's directory.
  const json ws = json::parse(slurp("ws.json"));
  EXPECT_EQ(ws["channels"][0]["samples"][0]["name"], "sig");
  EXPECT_EQ(ws["observations"][0]["name"], "SR");
  const std::string yaml = slurp("out/specs/a.yaml");
  EXPECT_EQ(yaml, slurp((kTrexImportSource / "tests/cli/golden/trex/analysis_spec.yaml").string()));
  // The specification reads back with the run pipeline's reader.
  const auto spec = config::AnalysisSpecV0::from_yaml(yaml);
  ASSERT_TRUE(spec.has_value()) << spec.error().to_string();
  EXPECT_EQ(spec->schema_version, "trex_analysis_spec_v0");
  EXPECT_EQ(spec->inputs.mode, "trex_config_txt");
  ASSERT_TRUE(spec->inputs.trex_config_txt.has_value());
  EXPECT_EQ(spec->inputs.trex_config_txt->config_path, fs::path("analysis/job.config"));
  EXPECT_FALSE(spec->inputs.trex_config_txt->base_dir.has_value());
  EXPECT_TRUE(spec->execution.import.enabled);
  EXPECT_EQ(spec->execution.import.output_json, fs::path("tmp/job_workspace.json"));
  EXPECT_EQ(spec->execution.determinism.threads, 1u);
  EXPECT_FALSE(spec->execution.fit.enabled);
  EXPECT_EQ(spec->execution.profile_scan.points, 21u);
  EXPECT_EQ(spec->gates.baseline_compare.max_slowdown, 1.3);
  // A configuration that imports has no unknown key (one is refused).
  const json keys = json::parse(slurp("reports/keys.json"));
  EXPECT_EQ(keys["unknown"], json::array());
  EXPECT_EQ(keys["n_block_attrs"], 7);
  EXPECT_EQ(json::parse(slurp("reports/exprs.json"))["n_exprs"], 3);
  const json meta = json::parse(slurp("bundle/meta.json"));
  EXPECT_EQ(meta["command"], "import_trex_config");
  EXPECT_EQ(meta["args"], json::parse(R"({"analysis_yaml": "out/specs/a.yaml", "base_dir": null,
      "coverage_json": "reports/keys.json", "expr_coverage_json": "reports/exprs.json"})"));
  EXPECT_EQ(json::parse(slurp("bundle/outputs/result.json")), ws);
  EXPECT_EQ(slurp("bundle/inputs/input.json"), kTrexImportConfig);
}

TEST(TrexImportCommand, StemBaseDirAndStandardOutput) {
  REQUIRE_HZZ();
  WorkDir wd;
  wd.write("my.fit.config", kTrexImportConfig);
  fs::create_directories(wd.path() / "data");
  fs::create_symlink(kTrexImportHzz, wd.path() / "data/hzz.root");
  const auto r = run_tarvelin({"import", "trex-config", "--config", "my.fit.config", "--base-dir", "data",
                               "--analysis-yaml", "spec.yaml", "--bundle", "b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(json::parse(r.out)["version"], "1.0.0");
  const std::string yaml = slurp("spec.yaml");
  EXPECT_NE(yaml.find("  name: TREx Config (my.fit)\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("    output_json: tmp/my.fit_workspace.json\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("    base_dir: data\n    config_path: my.fit.config\n"), std::string::npos) << yaml;
  EXPECT_EQ(json::parse(slurp("b/meta.json"))["args"],
            json::parse(R"({"analysis_yaml": "spec.yaml", "base_dir": "data", "coverage_json": null,
                            "expr_coverage_json": null})"));

  // Without any optional option the four arguments are null.
  wd.write("data/job.config", kTrexImportConfig);
  const auto plain = run_tarvelin({"import", "trex-config", "--config", "data/job.config", "--bundle", "b2"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(json::parse(slurp("b2/meta.json"))["args"],
            json::parse(R"({"analysis_yaml": null, "base_dir": null, "coverage_json": null,
                            "expr_coverage_json": null})"));
}

TEST(TrexImportCommand, FailuresStopInTheOrderOfWrites) {
  WorkDir wd;
  // Refused by the importer: the expression report (written first) stays,
  // nothing after it is written.
  wd.write("noregion.config", "Sample: s\n  File: f.root\n");
  auto r = run_tarvelin({"import", "trex-config", "--config", "noregion.config", "-o", "ws.json", "--coverage-json",
                         "keys.json", "--expr-coverage-json", "exprs.json", "--analysis-yaml", "a.yaml"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Validation error: noregion.config: TREx config has no Region blocks\n");
  EXPECT_TRUE(fs::exists("exprs.json"));
  for (const char* f : {"ws.json", "keys.json", "a.yaml"}) EXPECT_FALSE(fs::exists(f)) << f;

  // A text that does not tokenize fails before any file is written.
  wd.write("bad.config", "Job: j\nEndSample\n");
  r = run_tarvelin(
      {"import", "trex-config", "--config", "bad.config", "-o", "ws2.json", "--expr-coverage-json", "exprs2.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Validation error: bad.config: EndSample without an open block (line 2)\n");
  EXPECT_FALSE(fs::exists("exprs2.json"));
  EXPECT_FALSE(fs::exists("ws2.json"));

  // Bad values are quoted and escaped in the message.
  wd.write("binning.config", "Region: SR\n  Variable: x\n  Binning: \"a\\tb, 2\"\n");
  r = run_tarvelin({"import", "trex-config", "--config", "binning.config"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Validation error: binning.config: line 3: Region 'SR' Binning: invalid float: \"a\\tb\"; expected "
            "the bin edges as numbers\n");

  r = run_tarvelin({"import", "trex-config", "--config", "missing.config"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cannot read missing.config: No such file or directory (os error 2)\n");
}

// ---- trex import-config

struct TrexImportRecord {
  std::vector<std::string> args;
  std::string cwd;
  std::string pythonpath;  // "unset" when the child did not have it
  std::string safe_path;   // PYTHONSAFEPATH, "unset" when the child did not have it
};

TrexImportRecord trex_import_read_record(const fs::path& path) {
  TrexImportRecord r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("arg=", 0) == 0)
      r.args.push_back(line.substr(4));
    else if (line.rfind("cwd=", 0) == 0)
      r.cwd = line.substr(4);
    else if (line.rfind("PYTHONPATH=", 0) == 0)
      r.pythonpath = line.substr(11);
    else if (line == "PYTHONPATH unset")
      r.pythonpath = "unset";
    else if (line.rfind("PYTHONSAFEPATH=", 0) == 0)
      r.safe_path = line.substr(15);
  }
  return r;
}

// What a helper that succeeds writes: an analysis specification the run
// pipeline reads, in JSON form, so that the fake interpreter's one text is
// also a mapping report that reads.
const std::string kWholeSpec =
    R"({"schema_version": "trex_analysis_spec_v0", "analysis": {"name": "n", "description": "d"},
  "inputs": {"mode": "trex_config_txt", "trex_config_txt": {"config_path": "c", "base_dir": null}},
  "execution": {"determinism": {"threads": 1}, "import": {"enabled": true, "output_json": "w.json"},
    "fit": {"enabled": false, "output_json": "f.json"},
    "profile_scan": {"enabled": false, "start": 0.0, "stop": 5.0, "points": 21, "output_json": "s.json"},
    "report": {"enabled": false, "out_dir": "r", "overwrite": false, "include_covariance": false,
               "histfactory_xml": null, "skip_uncertainty": true, "uncertainty_grouping": "prefix_1",
               "render": {"enabled": false}}},
  "gates": {"baseline_compare": {"enabled": false, "baseline_dir": "b", "require_same_host": true,
                                 "max_slowdown": 1.3}}})";
const std::string kWritesWhole = "FAKE_PY_WRITE=" + kWholeSpec;

TEST(TrexImportConfigCommand, HandsTheOptionsToTheHelperAndRelaysItsOutput) {
  WorkDir wd;
  const fs::path record = wd.path() / "record.txt";
  const std::string python = kTrexImportFakePython.string();
  const std::vector<std::string> env = {"FAKE_PY_RECORD=" + record.string(), "FAKE_PY_STDOUT=wrote spec \\377\\n",
                                        kWritesWhole, "FAKE_PY_ALSO=spec.yaml.mapping.json", "PYTHONPATH"};
  auto r =
      run_tarvelin({"trex", "import-config", "--config", "in.config", "--out", "spec.yaml", "--python", python}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote spec \xEF\xBF\xBD\n");  // invalid UTF-8 becomes U+FFFD, nothing added
  TrexImportRecord rec = trex_import_read_record(record);
  EXPECT_EQ(rec.args, (std::vector<std::string>{"-m", "tarvelin.trex_config.cli", "import-config", "--config",
                                                "in.config", "--out", "spec.yaml", "--threads", "1", "--workspace-out",
                                                "tmp/trex_workspace.json"}));
  EXPECT_EQ(fs::path(rec.cwd), wd.path());
  // The package beside the program (the built program's checkout), and the
  // working directory kept off the module path.
  const std::string bundled = fs::canonical(kTrexImportSource / "bindings/qx-py/python").string();
  EXPECT_EQ(rec.pythonpath, bundled);
  EXPECT_EQ(rec.safe_path, "1");

  r = run_tarvelin({"trex", "import-config", "--config", "c", "--out", "o", "--threads", "0", "--overwrite", "--report",
                    "rep.json", "--workspace-out", "w.json", "--python", python},
                   {"FAKE_PY_RECORD=" + record.string(), kWritesWhole, "PYTHONPATH=/inherited"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  rec = trex_import_read_record(record);
  EXPECT_EQ(rec.args, (std::vector<std::string>{"-m", "tarvelin.trex_config.cli", "import-config", "--config", "c",
                                                "--out", "o", "--threads", "0", "--workspace-out", "w.json", "--report",
                                                "rep.json", "--overwrite"}));
  EXPECT_EQ(rec.pythonpath, bundled + ":/inherited");
}

// A program with no package beside it (a copy elsewhere) takes none: not
// the one of a folder above the working directory that looks like a
// checkout, nor a relative PYTHONPATH entry; an absolute one the user names
// is kept. Without --python, python3 from PATH is the interpreter, never
// ".venv/bin/python" of the working directory.
TEST(TrexImportConfigCommand, PackageOnlyFromBesideTheProgramOrAnAbsolutePath) {
  WorkDir wd;
  for (const char* d : {"tests", "docs", "bindings/qx-py/python/tarvelin", "a/b", ".venv/bin", "mine/tarvelin"}) {
    fs::create_directories(wd.path() / d);
  }
  wd.write("bindings/qx-py/python/tarvelin/__init__.py", "");
  fs::copy_file(kTrexImportFakePython, wd.path() / ".venv/bin/python");
  const fs::path record = wd.path() / "record.txt";
  const testing::RunOptions detached{.program = testing::detached_program()};
  const std::string mine = (wd.path() / "mine").string();
  const struct {
    std::string pythonpath;
    std::string expected;
  } cases[] = {{"PYTHONPATH", ""}, {"PYTHONPATH=A:bindings/qx-py/python", ""}, {"PYTHONPATH=A:" + mine, mine}};
  for (const char* cwd : {".", "a/b"}) {
    fs::current_path(wd.path() / cwd);
    for (const auto& c : cases) {
      const auto r = run_tarvelin({"trex", "import-config", "--config", "c", "--out", "o", "--report", "r.json",
                                   "--python", (wd.path() / ".venv/bin/python").string()},
                                  {"FAKE_PY_RECORD=" + record.string(), kWritesWhole, c.pythonpath}, detached);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(trex_import_read_record(record).pythonpath, c.expected) << cwd << " " << c.pythonpath;
    }
  }
  fs::current_path(wd.path());
  // No --python: ".venv/bin/python" of the working directory is not run;
  // python3 from PATH is.
  fs::create_directories(wd.path() / "bin");
  fs::copy_file(kTrexImportFakePython, wd.path() / "bin/python3");
  std::ofstream(wd.path() / ".venv/bin/python", std::ios::trunc) << "#!/bin/sh\nexit 7\n";
  const std::string path = "PATH=" + (wd.path() / "bin").string() + ":/usr/bin:/bin";
  const auto r = run_tarvelin(
      {"trex", "import-config", "--config", "c", "--out", "o", "--report", "r.json"},
      {"FAKE_PY_RECORD=" + record.string(), kWritesWhole, "PYTHONPATH", path, "TARVELIN_PYTHON"}, detached);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(trex_import_read_record(record).args.size(), 13u);
}

// A helper that exits with 0 has succeeded only when it wrote the
// specification and the mapping report in this run, whole: one that writes
// nothing, leaves an earlier file as it was, skips the report, or writes a
// specification the run cannot read or a report that is no JSON (cut short)
// fails the command, which then prints nothing. Whatever a failed helper
// wrote is taken back: an earlier specification and report it was allowed
// to replace are there again, and nothing is left where there was nothing.
TEST(TrexImportConfigCommand, HelperThatWritesNothingHasFailed) {
  WorkDir wd;
  const std::string fake = kTrexImportFakePython.string();
  const std::string half = "FAKE_PY_WRITE=schema_version: trex_analysis_spec_v0\nanaly";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;  // the start of standard error, after "Error: "
  } cases[] = {
      {{"--out", "spec.yaml", "--python", "/bin/true"}, {}, "exited with 0 but wrote no --out 'spec.yaml'"},
      {{"--out", "spec.yaml", "--python", fake},
       {"FAKE_PY_WRITE=x", "FAKE_PY_ALSO=none.json"},
       "exited with 0 but wrote no the mapping report 'spec.yaml.mapping.json'"},
      {{"--out", "old.yaml", "--overwrite", "--python", "/bin/true"},
       {},
       "exited with 0 but wrote no --out 'old.yaml'"},
      {{"--out", "old.yaml", "--overwrite", "--python", fake},
       {half, "FAKE_PY_ALSO=old.yaml.mapping.json"},
       "exited with 0 but wrote a --out 'old.yaml' that is no analysis specification ("},
      {{"--out", "spec.yaml", "--python", fake},
       {half, "FAKE_PY_ALSO=spec.yaml.mapping.json"},
       "exited with 0 but wrote a --out 'spec.yaml' that is no "},
      {{"--out", "old.yaml", "--overwrite", "--report", "rep.json", "--python", fake},
       {"FAKE_PY_WRITE=" + kWholeSpec + "\n# cut"},
       "exited with 0 but wrote a mapping report 'rep.json' that is no JSON document ("},
      {{"--out", "old.yaml", "--overwrite", "--python", fake},
       {kWritesWhole, "FAKE_PY_EXIT=1"},
       "failed (python=" + fake + ", status=exit code: 1)"},
  };
  for (const auto& c : cases) {
    wd.write("old.yaml", "earlier spec");
    wd.write("old.yaml.mapping.json", "{}");
    std::vector<std::string> args = {"trex", "import-config", "--config", "c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tarvelin(args, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    const std::string python = c.args.back();
    const std::string expected = c.err.starts_with("failed")
                                     ? "Error: trex import-config helper " + c.err + ":\nstdout:\n"
                                     : "Error: trex import-config helper (python=" + python + ") " + c.err;
    EXPECT_TRUE(r.err.starts_with(expected)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp("old.yaml"), "earlier spec") << c.err;
    EXPECT_EQ(slurp("old.yaml.mapping.json"), "{}") << c.err;
    fs::remove("none.json");  // the fake's own extra file, no output of the command
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(wd.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.yaml", "old.yaml.mapping.json"})) << c.err;
  }
}

TEST(TrexImportConfigCommand, HelperFailuresAreRelayed) {
  WorkDir wd;
  const std::string python = kTrexImportFakePython.string();
  auto r = run_tarvelin({"trex", "import-config", "--config", "c", "--out", "o", "--python", python},
                        {"FAKE_PY_EXIT=2", "FAKE_PY_STDOUT=partial\\n", "FAKE_PY_STDERR=bad \\376 byte"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: trex import-config helper failed (python=" + python +
                       ", status=exit code: 2):\nstdout:\npartial\n\nstderr:\nbad \xEF\xBF\xBD byte\n");

  r = run_tarvelin({"trex", "import-config", "--config", "c", "--out", "o", "--python", "/no/such/python"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: failed to run trex import-config helper (python=/no/such/python): No such file or "
            "directory (os error 2)\n");
}

// The repository's own converter package, run by the system interpreter
// from the repository root.
TEST(TrexImportConfigCommand, RunsTheRepositoryConverter) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  WorkDir wd;
  const fs::path out = wd.path() / "spec.yaml";
  fs::current_path(kTrexImportSource);
  const auto r = run_tarvelin({"trex", "import-config", "--config", "tests/translate/trex/fixtures/hzz_ntuple.config",
                               "--out", out.string(), "--threads", "3", "--python", "/usr/bin/python3"},
                              {"PYTHONPATH"});
  fs::current_path(wd.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + out.string() + "\nwrote " + out.string() + ".mapping.json\n");
  const std::string spec = slurp(out.string());
  EXPECT_NE(spec.find("  determinism:\n    threads: 3\n"), std::string::npos) << spec;
  EXPECT_NE(spec.find("    output_json: tmp/trex_workspace.json\n"), std::string::npos) << spec;
  const json report = json::parse(slurp(out.string() + ".mapping.json"));
  EXPECT_EQ(report["blocks"].size(), 11u);

  // Its blocks are the importer's: a NormFactor header standing back out of
  // a Sample block is a block, an indented one the sample's request, and an
  // unfolding block holds its own entries.
  wd.write("nf.config", "Sample: s\n  File: f\n  NormFactor: own\nNormFactor: mu\n  Samples: s\nUnfolding: u\n");
  const auto nf = run_tarvelin({"trex", "import-config", "--config", (wd.path() / "nf.config").string(), "--out",
                                (wd.path() / "nf.yaml").string(), "--python", "/usr/bin/python3"},
                               {"PYTHONPATH"});
  ASSERT_EQ(nf.exit_code, 0) << nf.err;
  EXPECT_EQ(json::parse(slurp((wd.path() / "nf.yaml.mapping.json").string()))["blocks"],
            json::parse(R"([{"kind": "Sample", "line": 1, "name": "s"}, {"kind": "NormFactor", "line": 4, "name": "mu"},
                            {"kind": "Unsupported", "line": 6, "name": "u"}])"));
}

}  // namespace
}  // namespace qx::cli
