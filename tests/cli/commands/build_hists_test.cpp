// `build-hists` and the TREx modes of `run` through the built program, on a
// public ntuple from the reference ROOT files: relative ROOT paths against
// the configuration's directory, the output directory guard, the order in
// which the reports are written when the build fails, and a specification
// whose TREx configuration is written in YAML building the same workspace as
// the equivalent text configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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

const fs::path kHzz = fs::path(TARVELIN_REFERENCE_DIR) / "root-files/uproot-HZZ.root";

#define REQUIRE_HZZ() \
  if (!fs::exists(kHzz)) FAIL() << "reference/root-files not found"

const char* kConfig =
    "Job: j\n  POI: mu\n  ReadFrom: NTUP\n  NtupleName: events\n"
    "Region: SR\n  Variable: MET_px\n  Binning: -50, 0, 50\n  Selection: NMuon >= 2\n"
    "Sample: data\n  Type: DATA\n  File: hzz.root\n"
    "Sample: sig\n  File: hzz.root\n  Weight: EventWeight\n  NormFactor: mu\n";

void write(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(BuildHistsCommand, WorkspaceReportsAndTheOutputGuard) {
  REQUIRE_HZZ();
  WorkDir wd;
  write("cfg/job.config", kConfig);
  fs::create_symlink(kHzz, "cfg/hzz.root");  // resolved against cfg/, the configuration's directory

  const auto r = run_tarvelin({"--log-level", "info", "build-hists", "--config", "cfg/job.config", "--out-dir", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(" INFO building hists from TRExFitter config (NTUP) path=cfg/job.config"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator("out"), fs::directory_iterator()), 1);
  const auto imported = run_tarvelin({"import", "trex-config", "--config", "cfg/job.config"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const std::string written = slurp("out/workspace.json");
  EXPECT_EQ(json::parse(written), json::parse(imported.out));
  EXPECT_EQ(written.back(), '}');

  const auto again = run_tarvelin({"build-hists", "--config", "cfg/job.config", "--out-dir", "out"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Error: out dir must be empty (or use --overwrite): out\n");
  write("out/mine.txt", "kept");
  write("out/workspace.json", "old");
  const auto over =
      run_tarvelin({"build-hists", "--config", "cfg/job.config", "--out-dir", "out", "--overwrite", "--coverage-json",
                    "reports/keys.json", "--expr-coverage-json", "reports/exprs.json"});
  ASSERT_EQ(over.exit_code, 0) << over.err;
  EXPECT_EQ(slurp("out/workspace.json"), written);
  EXPECT_EQ(slurp("out/mine.txt"), "kept");
  EXPECT_EQ(json::parse(slurp("reports/keys.json"))["schema_version"], "trex_config_coverage_v0");
  EXPECT_EQ(json::parse(slurp("reports/exprs.json"))["schema_version"], "trex_expr_coverage_v0");
}

TEST(BuildHistsCommand, FailuresAndWhatStays) {
  WorkDir wd;
  // The expression report comes first and stays when the build fails.
  write("missing.config", "Job: j\nRegion: SR\n  Variable: x\n  Binning: 0, 1\nSample: s\n  File: absent.root\n");
  const auto r = run_tarvelin({"build-hists", "--config", "missing.config", "--out-dir", "out", "--expr-coverage-json",
                               "exprs.json", "--coverage-json", "keys.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(fs::exists("exprs.json"));
  EXPECT_FALSE(fs::exists("keys.json"));
  EXPECT_FALSE(fs::exists("out/workspace.json"));
  // The key report is built on every call; its failure fails the command.
  write("bad.config", "Region:\n  Variable: x\n");
  const auto bad = run_tarvelin({"build-hists", "--config", "bad.config", "--out-dir", "out2"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Error: Validation error: bad.config: Region block missing name (line 1)\n");
  const auto unreadable = run_tarvelin({"build-hists", "--config", "none.config", "--out-dir", "out3"});
  EXPECT_EQ(unreadable.err, "Error: cannot read none.config: No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists("out3"));  // made by the guard, removed again while empty
}

TEST(RunCommand, TrexYamlAndTextModesBuildTheSameWorkspace) {
  REQUIRE_HZZ();
  WorkDir wd;
  fs::create_directories("data");
  fs::create_symlink(kHzz, "data/hzz.root");
  const std::string tail =
      "execution:\n"
      "  determinism: {threads: 1}\n"
      "  import: {enabled: true, output_json: out/ws.json}\n"
      "  fit: {enabled: true, output_json: out/fit.json}\n"
      "  profile_scan: {enabled: false, start: 0, stop: 1, points: 2, output_json: out/scan.json}\n"
      "  report: {enabled: false, out_dir: r, overwrite: false, include_covariance: false, histfactory_xml: null,\n"
      "           skip_uncertainty: true, uncertainty_grouping: prefix_1, render: {enabled: false}, blind_regions: []}\n"
      "gates: {baseline_compare: {enabled: false, baseline_dir: b, require_same_host: false, max_slowdown: 1}}\n";
  const std::string head = "schema_version: trex_analysis_spec_v0\nanalysis: {name: a, description: d}\n";
  write("yaml/analysis.yaml",
        head +
            "inputs:\n  mode: trex_config_yaml\n  trex_config_yaml:\n    read_from: ntup\n    base_dir: ../data\n"
            "    regions:\n      - {name: SR, variable: MET_px, binning_edges: [-50, 0, 50], selection: NMuon >= 2}\n"
            "      - {name: CR, variable: MET_px, binning_edges: [-50, 50], selection: NMuon == 1}\n"
            "    samples:\n"
            "      - {name: data, kind: data, file: hzz.root}\n"
            "      - {name: sig, kind: mc, file: hzz.root, weight: EventWeight, norm_factors: [mu], stat_error: true,\n"
            "         norm_sys: [{name: lumi, lo: 0.98, hi: 1.02}]}\n" +
            tail);
  write("text/job.config",
        "ReadFrom: NTUP\nTreeName: events\nMeasurement: meas\nPOI: mu\nMCstatThreshold: NONE\n"
        "MCstatConstraint: GAUSSIAN\n\n"
        "Region: SR\nVariable: MET_px\nBinning: -50, 0, 50\nSelection: NMuon >= 2\nEndRegion\n\n"
        "Region: CR\nVariable: MET_px\nBinning: -50, 50\nSelection: NMuon == 1\nEndRegion\n\n"
        "Sample: data\nType: data\nFile: hzz.root\n\n"
        "Sample: sig\nType: mc\nFile: hzz.root\nWeight: EventWeight\nNormFactor: mu\nNormSys: lumi 0.98 1.02\n"
        "StatError: true\n\n");
  write("text/analysis.yaml", head +
                                  "inputs:\n  mode: trex_config_txt\n"
                                  "  trex_config_txt: {config_path: job.config, base_dir: ../data}\n" +
                                  tail);

  const auto yaml = run_tarvelin({"--log-level", "info", "run", "--config", "yaml/analysis.yaml"});
  ASSERT_EQ(yaml.exit_code, 0) << yaml.err;
  EXPECT_NE(yaml.err.find(" INFO importing TREx YAML config path=yaml/../data"), std::string::npos) << yaml.err;
  const auto text = run_tarvelin({"--log-level", "info", "run", "--config", "text/analysis.yaml"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.err.find(" INFO importing TRExFitter config path=text/job.config"), std::string::npos) << text.err;
  const json ws = json::parse(slurp("yaml/out/ws.json"));
  EXPECT_EQ(ws, json::parse(slurp("text/out/ws.json")));
  EXPECT_EQ(ws["observations"][0]["name"], "SR");
  // The samples written after the regions enter every region, not the last one only.
  ASSERT_EQ(ws["channels"].size(), 2u);
  for (const auto& channel : ws["channels"]) EXPECT_EQ(channel["samples"].size(), 1u) << channel["name"];
  EXPECT_EQ(json::parse(slurp("yaml/out/fit.json"))["bestfit"], json::parse(slurp("text/out/fit.json"))["bestfit"]);
  // A missing text configuration is reported by the import step.
  fs::remove("text/job.config");
  const auto missing = run_tarvelin({"run", "--config", "text/analysis.yaml"});
  EXPECT_EQ(missing.err, "Error: cannot read text/job.config: No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace qx::cli
