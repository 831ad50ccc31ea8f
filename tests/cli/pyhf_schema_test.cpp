// The workspaces the program writes, read by pyhf's own workspace schema
// (tests/reference/pyhf-schema, checked by Debian's python3-jsonschema
// through tests/cli/schema/pyhf_schema_check.py): each validates, or the
// command names on standard error every entry pyhf refuses and why it was
// kept. The entries kept are parameter settings with a "constraint" (the
// Poisson-constrained staterror of HistFactory and its ConstraintTerms), so
// each output must validate once those are taken out, and each of them must
// be named in a warning.
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_binary.hpp"
#include "scratch_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::run_tarvelin;
using testing::slurp;

const fs::path kSchemaTestReference = fs::path(TARVELIN_REFERENCE_DIR);
const std::string kRefusalWarning = "pyhf's workspace schema refuses ";

struct CheckResult {
  int exit_code = -1;
  std::string out;
};

// pyhf's schema check of one file: exit 0 and no output when pyhf reads it.
CheckResult pyhf_schema_check(const fs::path& workspace) {
  const std::string command =
      "/usr/bin/python3 '" + (fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/schema/pyhf_schema_check.py").string() +
      "' '" + (kSchemaTestReference / "pyhf-schema").string() + "' '" + workspace.string() + "' 2>&1";
  CheckResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) r.out += buffer.data();
  const int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The written workspace must be one pyhf reads, apart from the parameter
// settings that carry a "constraint": each of those must be named in a
// warning of the command, and the command warns of nothing else.
void expect_pyhf_reads(const fs::path& written, const std::string& stderr_text, const testing::ScratchDir& dir) {
  json ws = json::parse(slurp(written.string()));
  std::set<std::string> constrained;
  for (auto& m : ws["measurements"]) {
    for (auto& p : m["config"]["parameters"]) {
      if (!p.contains("constraint")) continue;
      constrained.insert(p["name"].get<std::string>());
      p.erase("constraint");
    }
  }
  for (const auto& name : constrained) {
    EXPECT_NE(stderr_text.find("'" + name + "'"), std::string::npos) << "no warning names " << name << "\n"
                                                                     << stderr_text;
  }
  if (constrained.empty()) {
    EXPECT_EQ(stderr_text.find(kRefusalWarning), std::string::npos) << stderr_text;
  }
  const fs::path stripped = dir.path("stripped_" + written.filename().string());
  std::ofstream(stripped) << ws.dump(1);
  const auto check = pyhf_schema_check(stripped);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(check.out, "");
}

// Every combination of the HistFactory references that pyhf itself imports,
// imported with the folders pyhf used.
TEST(PyhfSchema, HistfactoryImportsOfTheReferences) {
  testing::ScratchDir dir("qx_pyhf_schema");
  const fs::path root = kSchemaTestReference / "histfactory-xml";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  int cases = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".json" || entry.path().parent_path().filename() != "expected") continue;
    const json expected = json::parse(slurp(entry.path().string()));
    if (!expected.contains("workspace") || expected["workspace"].is_null()) continue;  // a 2-D input pyhf refuses
    // A <Function>, which pyhf drops, is refused (import_histfactory_test.cpp).
    if (slurp((root / expected["config"].get<std::string>()).string()).find("<Function") != std::string::npos) continue;
    SCOPED_TRACE(entry.path().string());
    const fs::path out = dir.path("hf" + std::to_string(cases++) + ".json");
    const auto r =
        run_tarvelin({"import", "histfactory", "--xml", (root / expected["config"].get<std::string>()).string(),
                      "--basedir", (root / expected["rootdir"].get<std::string>()).string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_pyhf_reads(out, r.err, dir);
    // pyhf's own import of the same files names the luminosity "lumi".
    const json ws = json::parse(slurp(out.string()));
    for (const auto& c : ws["channels"]) {
      for (const auto& s : c["samples"]) {
        for (const auto& m : s["modifiers"]) {
          if (m["type"] == "lumi") {
            EXPECT_EQ(m["name"], "lumi");
          }
        }
      }
    }
  }
  EXPECT_GE(cases, 10);
}

// The warning says what is kept and why: on pyhf's example.xml (a Poisson
// StatErrorConfig) the staterror bins' Gamma constraints.
TEST(PyhfSchema, PoissonStaterrorIsNamedWithTheReason) {
  testing::ScratchDir dir("qx_pyhf_schema");
  const fs::path base = kSchemaTestReference / "histfactory-xml/xmlimport_input";
  const fs::path out = dir.path("example.json");
  const auto r = run_tarvelin({"import", "histfactory", "--xml", (base / "config/example.xml").string(), "--basedir",
                               base.string(), "-o", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(kRefusalWarning + "measurement 'GaussExample' parameters 'staterror_channel1[0]', "
                                         "'staterror_channel1[1]': pyhf's parameter settings have no \"constraint\" "
                                         "(Gamma); kept: a Poisson-constrained staterror, which pyhf has no form "
                                         "for; tarvelin's model uses it"),
            std::string::npos)
      << r.err;
  const auto raw = pyhf_schema_check(out);
  EXPECT_EQ(raw.exit_code, 1);
  EXPECT_NE(raw.out.find("'constraint' was unexpected"), std::string::npos) << raw.out;
}

// The commands that write a workspace from workspaces: combine, the two
// preprocess commands and import patchset, on pyhf's own example.
TEST(PyhfSchema, WorkspacesWrittenFromWorkspaces) {
  testing::ScratchDir dir("qx_pyhf_schema");
  const std::string bkgonly = (kSchemaTestReference / "patchset/example_bkgonly.json").string();
  ASSERT_EQ(pyhf_schema_check(bkgonly).exit_code, 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"combine", {"combine", bkgonly, bkgonly, "--prefix-channels"}},
      {"smooth", {"preprocess", "smooth", "--input", bkgonly}},
      {"prune", {"preprocess", "prune", "--input", bkgonly, "--threshold", "0.5"}},
      {"patchset",
       {"import", "patchset", "--workspace", bkgonly, "--patchset",
        (kSchemaTestReference / "patchset/example_patchset.json").string()}},
      {"cabinetry",
       {"import", "cabinetry", "--config",
        (fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/cabinetry/config.yml").string(), "--histograms",
        (fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/cabinetry/histograms").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path(std::string(c.name) + ".json");
    auto args = c.args;
    args.insert(args.end(), {"-o", out.string()});
    const auto r = run_tarvelin(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_pyhf_reads(out, r.err, dir);
  }
}

// A TREx configuration over ntuples, imported and built into histograms.
TEST(PyhfSchema, WorkspacesBuiltFromATrexConfiguration) {
  testing::ScratchDir dir("qx_pyhf_schema");
  dir.write("cfg/job.config",
            "Job: j\n  POI: mu\n  ReadFrom: NTUP\n  NtupleName: events\n"
            "Region: SR\n  Variable: MET_px\n  Binning: -50, 0, 50\n  Selection: NMuon >= 2\n"
            "Sample: data\n  Type: DATA\n  File: hzz.root\n"
            "Sample: sig\n  File: hzz.root\n  Weight: EventWeight\n  NormFactor: mu\n"
            "Sample: bkg\n  File: hzz.root\n  Weight: 2*EventWeight\n");
  fs::create_symlink(kSchemaTestReference / "root-files/uproot-HZZ.root", dir.path("cfg/hzz.root"));
  const std::string config = dir.path("cfg/job.config").string();
  const auto imported =
      run_tarvelin({"import", "trex-config", "--config", config, "-o", dir.path("trex.json").string()});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  expect_pyhf_reads(dir.path("trex.json"), imported.err, dir);
  const auto built = run_tarvelin({"build-hists", "--config", config, "--out-dir", dir.path("out").string()});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  expect_pyhf_reads(dir.path("out/workspace.json"), built.err, dir);
}

// Entries a user's workspace brings that pyhf refuses are named as they are
// written on: a lumi modifier of another name, a kind pyhf does not know and
// a setting with a constraint.
TEST(PyhfSchema, RefusedEntriesOfTheInputAreNamed) {
  testing::ScratchDir dir("qx_pyhf_schema");
  const fs::path ws = dir.write("ws.json", R"({
    "channels": [{"name": "SR", "samples": [
      {"name": "sig", "data": [1.0, 2.0], "modifiers": [
        {"name": "mu", "type": "normfactor", "data": null},
        {"name": "Lumi", "type": "lumi", "data": null}]},
      {"name": "bkg", "data": [5.0, 6.0], "modifiers": [
        {"name": "bkg_norm", "type": "normsys", "data": {"hi": 1.1, "lo": 0.9}}]}]}],
    "observations": [{"name": "SR", "data": [6.0, 8.0]}],
    "measurements": [{"name": "meas", "config": {"poi": "mu", "parameters": [
      {"name": "Lumi", "auxdata": [1.0], "sigmas": [0.02]},
      {"name": "bkg_norm", "constraint": {"type": "LogNormal", "rel_uncertainty": 0.1}}]}}],
    "version": "1.0.0"})");
  const auto r = run_tarvelin({"preprocess", "smooth", "--input", ws.string(), "-o", dir.path("out.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& expected :
       {kRefusalWarning + "channel 'SR' sample 'sig' modifier 'Lumi' (lumi): pyhf names every lumi modifier \"lumi\"",
        kRefusalWarning + "measurement 'meas' parameter 'bkg_norm': pyhf's parameter settings have no \"constraint\" "
                          "(LogNormal); kept: a LogNormal constraint, which pyhf has no form for"}) {
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  }
}

}  // namespace
}  // namespace qx::cli
