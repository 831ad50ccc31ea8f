// `import trex-config` through the built program: the workspace and the
// three side documents (golden analysis specification), the order of writes
// when a step fails, the base directory and stem rules, and the bundle's
// arguments. `trex import-config` with a fake interpreter
// (tests/cli/fixtures/fake_python): the child's command line, working
// directory and PYTHONPATH, and how its outcome is relayed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// A job whose workspace a fit would refuse is refused before anything is
// written, naming the line: a POI that names no NormFactor (a slip of one),
// or whose NormFactor reaches no MC sample, one name on a NormFactor and a
// Systematic.
TEST(TrexImportCommand, JobsWhoseWorkspaceAFitRefusesAreRefused) {
  REQUIRE_HZZ();
  WorkDir wd;
  fs::create_symlink(kTrexImportHzz, wd.path() / "hzz.root");
  const std::string job = kTrexImportConfig;
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = job;
    EXPECT_NE(text.find(from), std::string::npos) << from;
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string poi_tail = ", and the POI is the one that scales the signal, which the fit estimates";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {changed("POI: mu", "POI: muu"),
       "line 2: Job 'j' POI: 'muu' names no NormFactor (did you mean 'mu'?); the job's are 'mu'" + poi_tail},
      {"Job: j\nSample: sig\n  File: hzz.root\n  NormFactor: mu_sig\nRegion: SR\n  Variable: MET_px,2,-50,50\n",
       "the job gives no POI, and the default 'mu' names no NormFactor; the job's are 'mu_sig'" + poi_tail +
           ": give the Job a `POI:` line"},
      {changed("  NormFactor: mu\n", "  Regions: SR\n") + "NormFactor: mu\n  Samples: sig\n  Regions: CR\n"
                                                          "Region: CR\n  Variable: MET_px,2,-50,50\n",
       "line 11: NormFactor 'mu', the job's POI, applies to no MC sample of any region (its Samples and Regions, or "
       "the samples whose NormFactor line names it, leave none, or only GHOST and DATA samples): the workspace would "
       "not depend on the POI, and its fit would have nothing to estimate"},
      {job + "Systematic: mu\n  Type: OVERALL\n  OverallUp: 0.1\n  OverallDown: -0.1\n",
       "the workspace's parameters take the names of the NormFactor and Systematic blocks (and staterror_<region> "
       "for the MC statistical uncertainties): 'mu' names the normfactor 'mu' (channel 'SR', sample 'sig'), which "
       "makes a free parameter, and the normsys 'mu' (channel 'SR', sample 'sig'), which makes a parameter "
       "constrained by a unit Gaussian: one name cannot stand for parameters of two kinds; give one of them another "
       "name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wd.write("job.config", c.text);
    const auto r = run_tarvelin({"import", "trex-config", "--config", "job.config", "-o", "ws.json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Validation error: job.config: " + c.error + "\n");
    EXPECT_FALSE(fs::exists("ws.json"));
  }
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

// ---- TRExFitter's own NTUP job (reference/trex/test/configs/FitExampleNtuple.config)

const fs::path kTrexFitter = fs::path(TARVELIN_REFERENCE_DIR) / "trex";
const fs::path kTrexFitterExpected =
    kTrexImportSource / "tests/translate/trex/fixtures/fitexample_ntuple_expected.json";

#define REQUIRE_TREXFITTER()                                                                        \
  if (!fs::exists(kTrexFitter / "test/configs/FitExampleNtuple.config")) {                          \
    GTEST_SKIP() << "reference/trex not found beside the repository: TRExFitter's job not checked"; \
  }

// The job's text with its automatic binning replaced by the edges the
// reference script fills (tools/reference/trex/fitexample_ntuple_reference.mjs).
std::string trexfitter_ntuple_job(const json& expected) {
  std::string text = slurp((kTrexFitter / "test/configs/FitExampleNtuple.config").string());
  const std::string auto_bin = "Binning: \"AutoBin\",\"TransfoD\",3,3";
  const std::size_t at = text.find(auto_bin);
  EXPECT_NE(at, std::string::npos);
  std::string edges;
  for (const auto& e : expected["bdt_edges"]) edges += (edges.empty() ? "" : ",") + json(e.get<double>()).dump();
  return at == std::string::npos ? text : text.replace(at, auto_bin.size(), "Binning: " + edges);
}

// Relative agreement to 1e-9 (exact for zeros), bin by bin.
void expect_bins(const json& actual, const json& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double a = actual[i].get<double>();
    const double e = expected[i].get<double>();
    EXPECT_LE(std::fabs(a - e), 1e-9 * std::max(std::fabs(a), std::fabs(e)))
        << what << " bin " << i << ": " << a << " vs " << e;
  }
}

// Imports the job text as job.config, the reference folder as the base.
testing::RunResult import_trexfitter_job(const std::string& text) {
  std::error_code ec;
  fs::remove("ws.json", ec);
  std::ofstream("job.config") << text;
  return run_tarvelin(
      {"import", "trex-config", "--config", "job.config", "--base-dir", kTrexFitter.string(), "-o", "ws.json"});
}

const json* find_named(const json& list, const std::string& name) {
  for (const auto& item : list) {
    if (item["name"] == name) return &item;
  }
  return nullptr;
}

// The job with its first `from` replaced by `to`.
std::string job_changed(const std::string& job, const std::string& from, const std::string& to) {
  const std::size_t at = job.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? job : job.substr(0, at) + to + job.substr(at + from.size());
}

// A sample of the workspace (an empty object where there is none).
const json& sample_named(const json& ws, const std::string& region, const std::string& name) {
  static const json kNone = json::object();
  const json* channel = find_named(ws["channels"], region);
  const json* sample = channel == nullptr ? nullptr : find_named((*channel)["samples"], name);
  EXPECT_NE(sample, nullptr) << region << "/" << name;
  return sample == nullptr ? kNone : *sample;
}

std::map<std::string, json> parameters_of(const json& ws) {
  std::map<std::string, json> out;
  for (const auto& p : ws["measurements"][0]["config"]["parameters"]) out[p["name"]] = p;
  return out;
}

// The modifier of a type and name of a sample, or null.
const json* modifier_of(const json& sample, const std::string& type, const std::string& name) {
  for (const auto& m : sample["modifiers"]) {
    if (m["type"] == type && m["name"] == name) return &m;
  }
  return nullptr;
}

// Which systematics TRExFitter's pruning text has on which sample, per
// region: every one but those "not present" (pruning itself, which drops or
// splits some, is not applied by the import).
std::map<std::string, std::map<std::string, std::set<std::string>>> trexfitter_systematics_present() {
  std::map<std::string, std::map<std::string, std::set<std::string>>> out;
  std::istringstream in(slurp((kTrexFitter / "test/reference/FitExampleNtuple/PruningText.txt").string()));
  std::string region, sample;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("In Region : ", 0) == 0) region = line.substr(12);
    if (line.rfind(" -> In Sample : ", 0) == 0) sample = line.substr(16);
    if (line.rfind(" --->>  ", 0) != 0) continue;
    std::istringstream fields(line.substr(8));
    std::string name;
    fields >> name;
    if (line.find("is not present") == std::string::npos) out[region][sample].insert(name);
  }
  return out;
}

// The job imports as it stands but for its automatic binning, with exit 0,
// into TRExFitter's model: the nominal yields, systematic templates
// (symmetrised), MC statistical uncertainties (threshold, UseMCstat FALSE,
// Poisson terms) and observed data of the independent computation, the
// recorded inner sums of TRExFitter's yield tables, every systematic on the
// samples TRExFitter's pruning text lists, the factors' ranges; what is not
// applied (smoothing, pruning) is named with the step that does it, and the
// fit runs.
TEST(TrexFitterNtupleJob, ImportsTrexFittersModel) {
  REQUIRE_TREXFITTER();
  WorkDir wd;
  const json expected = json::parse(slurp(kTrexFitterExpected.string()));
  const auto r = import_trexfitter_job(trexfitter_ntuple_job(expected));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Not applied: the smoothing and pruning, each line naming its later step;
  // nothing else of the job.
  std::istringstream err(r.err);
  std::size_t smoothing = 0;
  std::size_t pruning = 0;
  for (std::string line; std::getline(err, line);) {
    if (line.find("not applied by this import") == std::string::npos) {
      if (line.find("pyhf's workspace schema refuses") == std::string::npos) ADD_FAILURE() << line;
      continue;
    }
    const bool smooth = line.find(": Smoothing: not applied") != std::string::npos;
    const bool prune = line.find(": SystLarge, SystPruningShape, SystPruningNorm: not applied") != std::string::npos;
    EXPECT_TRUE(smooth || prune) << line;
    if (smooth) {
      ++smoothing;
      EXPECT_NE(line.find("`tarvelin preprocess smooth`"), std::string::npos) << line;
    }
    if (prune) {
      ++pruning;
      EXPECT_NE(line.find("`tarvelin preprocess prune`"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(smoothing, 5u);
  EXPECT_EQ(pruning, 1u);

  const json ws = json::parse(slurp("ws.json"));
  ASSERT_EQ(ws["channels"].size(), 2u);
  const auto present = trexfitter_systematics_present();
  for (const auto& channel : ws["channels"]) {
    const std::string region = channel["name"];
    const json& e = expected["channels"][region];
    const json* observed = find_named(ws["observations"], region);
    ASSERT_NE(observed, nullptr);
    EXPECT_EQ((*observed)["data"], e["data"]) << region;
    std::set<std::string> names;
    for (const auto& sample : channel["samples"]) {
      const std::string name = sample["name"];
      names.insert(name);
      const json& es = e["samples"][name];
      const std::string where = region + "/" + name;
      expect_bins(sample["data"], es["nominal"]["sumw"], where);
      std::set<std::string> systematics;
      bool stat = false;
      for (const auto& m : sample["modifiers"]) {
        const std::string type = m["type"];
        if (type == "staterror") {
          stat = true;
          EXPECT_EQ(m["name"], "staterror_" + region);
          expect_bins(m["data"], es["staterror"], where + " staterror");
        } else if (type == "normsys" || type == "histosys") {
          systematics.insert(m["name"].get<std::string>());
          const json& em = es["modifiers"][m["name"].get<std::string>()];
          if (type == "normsys") {
            EXPECT_EQ(m["data"]["hi"], em["hi"]) << where;
            EXPECT_EQ(m["data"]["lo"], em["lo"]) << where;
          } else {
            expect_bins(m["data"]["hi_data"], em["up"], where + " " + m["name"].get<std::string>() + " up");
            expect_bins(m["data"]["lo_data"], em["down"], where + " " + m["name"].get<std::string>() + " down");
          }
        } else {
          EXPECT_EQ(type, "normfactor") << where;
          EXPECT_EQ(m["name"], name == "ttH" ? "mu_XS_ttH" : "tt_norm") << where;
        }
      }
      EXPECT_EQ(stat, es.contains("staterror")) << where;  // ttH: UseMCstat FALSE
      EXPECT_EQ(systematics, present.at(region).at(name)) << where;
    }
    EXPECT_EQ(names, (std::set<std::string>{"ttlight", "ttc", "ttb", "ttH"})) << region;
  }
  // The inner sums of TRExFitter's recorded yield tables in the 5j3b region.
  const auto inner_sum = [&](const std::string& sample) {
    double sum = 0.0;
    for (const auto& x : (*find_named((*find_named(ws["channels"], "ljets_5j3b_HT"))["samples"], sample))["data"]) {
      sum += x.get<double>();
    }
    return sum;
  };
  EXPECT_NEAR(inner_sum("ttlight"), 447.888, 5e-4);
  EXPECT_NEAR(inner_sum("ttH"), 20.273, 5e-4);

  // The factors' ranges and starts, and a Gamma term per bin of relative
  // width the independent computation gives.
  const json& measurement = ws["measurements"][0];
  EXPECT_EQ(measurement["config"]["poi"], "mu_XS_ttH");
  std::map<std::string, json> parameters;
  for (const auto& p : measurement["config"]["parameters"]) parameters[p["name"]] = p;
  EXPECT_EQ(parameters["mu_XS_ttH"]["bounds"], json::parse("[[-10, 20]]"));
  EXPECT_EQ(parameters["mu_XS_ttH"]["inits"], json::parse("[1]"));
  EXPECT_EQ(parameters["tt_norm"]["bounds"], json::parse("[[0, 5]]"));
  std::size_t gammas = 0;
  for (const auto& [region, e] : expected["channels"].items()) {
    for (std::size_t k = 0; k < e["staterror_rel"].size(); ++k) {
      if (e["staterror_rel"][k].is_null()) continue;  // below the threshold: no term
      const std::string name = "staterror_" + region + "[" + std::to_string(k) + "]";
      ASSERT_TRUE(parameters.contains(name)) << name;
      EXPECT_EQ(parameters[name]["constraint"]["type"], "Gamma");
      expect_bins(json::array({parameters[name]["constraint"]["rel_uncertainty"]}),
                  json::array({e["staterror_rel"][k]}), name);
      ++gammas;
    }
  }
  EXPECT_EQ(parameters.size(), 2 + gammas);

  // The fit runs, and agrees with TRExFitter's recorded fit within the larger
  // of the two errors. The models differ where TRExFitter treats the
  // templates before it fits (smoothing; pruning, which keeps some
  // systematics as norm or shape only and drops others; the split of each
  // histo systematic into a norm and a shape part) and in the BDT region's
  // binning (its automatic one against the edges here), whose MC statistical
  // parameters are not compared.
  const auto fit = run_tarvelin({"fit", "--input", "ws.json", "-o", "fit.json"});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const json result = json::parse(slurp("fit.json"));
  EXPECT_TRUE(result["converged"].get<bool>());
  std::map<std::string, std::pair<double, double>> recorded;
  std::istringstream fits(slurp((kTrexFitter / "test/reference/FitExampleNtuple/Fits/FitExampleNtuple.txt").string()));
  for (std::string line; std::getline(fits, line) && line != "CORRELATION_MATRIX";) {
    std::istringstream fields(line);
    std::string name;
    double value = 0.0;
    double up = 0.0;
    if (fields >> name >> value >> up) recorded[name] = {value, up};
  }
  std::size_t compared = 0;
  for (std::size_t i = 0; i < result["parameter_names"].size(); ++i) {
    std::string name = result["parameter_names"][i];
    if (name.rfind("staterror_ljets_6j4b_BDT", 0) == 0) continue;
    if (name.rfind("staterror_", 0) == 0) {  // staterror_R[k]: TRExFitter's gamma_stat_R_bin_k
      const std::size_t open = name.find('[');
      name = "gamma_stat_" + name.substr(10, open - 10) + "_bin_" + name.substr(open + 1, name.size() - open - 2);
    }
    ASSERT_TRUE(recorded.contains(name)) << name;
    const auto [value, error] = recorded[name];
    EXPECT_NEAR(result["bestfit"][i].get<double>(), value, std::max(error, result["uncertainties"][i].get<double>()))
        << name;
    ++compared;
  }
  EXPECT_EQ(compared, 14u);
}

// One change to the job at a time, each through the program: the threshold
// and the constraint of the MC statistical uncertainty, a fixed factor, the
// luminosity and a sample's share of it, a weight that divides 0 by 0, a
// list of several files; refused, a weight on the data sample, a weight that
// is not a number, and HIST mode without its export.
TEST(TrexFitterNtupleJob, EachSettingAsTrexFitterAppliesIt) {
  REQUIRE_TREXFITTER();
  WorkDir wd;
  const json expected = json::parse(slurp(kTrexFitterExpected.string()));
  const std::string job = trexfitter_ntuple_job(expected);
  const auto changed = [&](const std::string& from, const std::string& to) { return job_changed(job, from, to); };
  const auto& sample = sample_named;
  const auto& parameters = parameters_of;
  ASSERT_EQ(import_trexfitter_job(job).exit_code, 0);
  const json base = json::parse(slurp("ws.json"));

  // A bin whose relative MC statistical uncertainty lies below the threshold
  // has none, and no Gamma term.
  auto r = import_trexfitter_job(changed("MCstatThreshold: 0.01", "MCstatThreshold: 0.05"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json ws = json::parse(slurp("ws.json"));
  std::size_t kept = 0;
  std::size_t pruned = 0;
  for (const auto& [region, e] : expected["channels"].items()) {
    const json stat = sample(ws, region, "ttlight")["modifiers"][0];
    ASSERT_EQ(stat["type"], "staterror");
    for (std::size_t k = 0; k < stat["data"].size(); ++k) {
      const bool below = e["staterror_rel"][k].get<double>() < 0.05;
      EXPECT_EQ(stat["data"][k].get<double>() == 0.0, below) << region << " bin " << k;
      EXPECT_EQ(parameters(ws).contains("staterror_" + region + "[" + std::to_string(k) + "]"), !below);
      (below ? pruned : kept) += 1;
    }
  }
  EXPECT_GT(kept, 0u);
  EXPECT_GT(pruned, 0u);
  ASSERT_EQ(run_tarvelin({"fit", "--input", "ws.json", "-o", "fit.json"}).exit_code, 0);

  // Gaussian terms are those of the staterror itself: no setting.
  r = import_trexfitter_job(changed("  Lumi: 1.0\n", "  Lumi: 1.0\n  MCstatConstraint: GAUSSIAN\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ws = json::parse(slurp("ws.json"));
  EXPECT_EQ(parameters(ws).size(), 2u);
  EXPECT_EQ(ws["channels"], base["channels"]);

  // Constant: the factor's parameter is fixed.
  r = import_trexfitter_job(changed("  Max: 5\n", "  Max: 5\n  Constant: TRUE\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(parameters(json::parse(slurp("ws.json")))["tt_norm"]["fixed"], true);

  // Regions: the factor scales its samples in those regions only.
  r = import_trexfitter_job(changed("  Max: 5\n", "  Max: 5\n  Regions: ljets_5j3b_HT\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Regions"), std::string::npos) << r.err;
  ws = json::parse(slurp("ws.json"));
  for (const char* name : {"ttlight", "ttc", "ttb"}) {
    for (const auto& [region, scaled] : {std::pair{"ljets_5j3b_HT", true}, std::pair{"ljets_6j4b_BDT", false}}) {
      const json mods = sample(ws, region, name)["modifiers"];
      EXPECT_EQ(find_named(mods, "tt_norm") != nullptr, scaled) << region << "/" << name;
      EXPECT_EQ(mods.size(), sample(base, region, name)["modifiers"].size() - (scaled ? 0 : 1)) << region;
    }
  }

  // Lumi scales every MC sample, LumiScale one, a region's MCweight every MC
  // sample there; a weight dividing 0 by 0 gives 0, as ROOT's tree formulas
  // do; two files are both read.
  const struct {
    std::string from, to;
    std::map<std::string, double> factors;  // per sample, against the job as it stands
    std::string region;                     // where they apply; empty: everywhere
  } scalings[] = {
      {"  Lumi: 1.0", "  Lumi: 4", {{"ttlight", 4}, {"ttc", 4}, {"ttb", 4}, {"ttH", 4}}, ""},
      {"  MCweight: 50.0\n",
       "  MCweight: 50.0\n  LumiScale: 0.25\n",
       {{"ttlight", 1}, {"ttc", 1}, {"ttb", 1}, {"ttH", 0.25}},
       ""},
      {"  Selection: \"nJets==5\"\n",
       "  Selection: \"nJets==5\"\n  MCweight: 3\n",
       {{"ttlight", 3}, {"ttc", 3}, {"ttb", 3}, {"ttH", 3}},
       "ljets_5j3b_HT"},
      {"  MCweight: 50.0",
       "  MCweight: \"50.0 + (nJets - nJets)/(nJets - nJets)\"",
       {{"ttlight", 1}, {"ttc", 1}, {"ttb", 1}, {"ttH", 1}},
       ""},
  };
  for (const auto& c : scalings) {
    r = import_trexfitter_job(changed(c.from, c.to));
    ASSERT_EQ(r.exit_code, 0) << c.to << "\n" << r.err;
    ws = json::parse(slurp("ws.json"));
    for (const auto& [region, e] : expected["channels"].items()) {
      for (const auto& [name, factor] : c.factors) {
        const json before = sample(base, region, name)["data"];
        const double f = c.region.empty() || c.region == region ? factor : 1.0;
        json scaled = json::array();
        for (const auto& x : before) scaled.push_back(f * x.get<double>());
        expect_bins(sample(ws, region, name)["data"], scaled, c.to + ": " + region + "/" + name);
      }
    }
    EXPECT_EQ(ws["observations"], base["observations"]) << c.to;
  }

  // A list of several files sums them: ttlight of the other generator's
  // file is twice the up template of ttlight_Gen in the independent
  // computation (that file at half weight, kept as given by ONESIDED).
  r = import_trexfitter_job(changed("  Selection: \"(HF_SimpleClassification==0)\"\n  NtupleFile: \"tt_PP8\"",
                                    "  Selection: \"(HF_SimpleClassification==0)\"\n  NtupleFiles: "
                                    "\"tt_PP8\",\"tt_aMCNloP8\""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ws = json::parse(slurp("ws.json"));
  for (const auto& [region, e] : expected["channels"].items()) {
    const json& nominal = e["samples"]["ttlight"]["nominal"]["sumw"];
    const json& generator = e["samples"]["ttlight"]["modifiers"]["ttlight_Gen"]["up"];
    json summed = json::array();
    for (std::size_t k = 0; k < generator.size(); ++k) {
      summed.push_back(nominal[k].get<double>() + 2.0 * generator[k].get<double>());
    }
    expect_bins(sample(ws, region, "ttlight")["data"], summed, region + " ttlight of two files");
    EXPECT_EQ(sample(ws, region, "ttc"), sample(base, region, "ttc"));
  }

  // Refused, naming the line: a weight on the data sample; in HIST mode,
  // without the export, what to give.
  r = import_trexfitter_job(changed("  Title: \"Data\"\n", "  Title: \"Data\"\n  MCweight: 2\n"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("job.config: line 73: Sample 'data' MCweight: a DATA sample is counted entry by entry, "
                       "without weights or modifiers"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists("ws.json"));
  // A weight that is not a number (as sqrt of a negative number) would leave
  // null in the workspace, which no fit reads.
  r = import_trexfitter_job(changed("  MCweight: 50.0", "  MCweight: \"sqrt(nJets - 100)\""));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Validation error: job.config: channel 'ljets_5j3b_HT' sample 'ttH' nominal: bin 0 "
                       "holds NaN; every weight, selection and variable must give finite numbers for the workspace to "
                       "be fitted\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists("ws.json"));
  r = import_trexfitter_job(changed("  ReadFrom: NTUP", "  ReadFrom: HIST\n  HistoPath: \"test/inputs/Ntuple\""));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("(none found under " + (kTrexFitter / "test/inputs/Ntuple").string() +
                       "): give `CombinationXml:` the path of the export's combination file (TRExFitter's workspace "
                       "step writes the export beneath <Job>/RooStats/), or `HistoPath:` a folder holding one file "
                       "named combination.xml; this import reads that export, not the histogram files (HistoFile, "
                       "HistoName) it was made from"),
            std::string::npos)
      << r.err;
}

// Sums of `width` neighbouring bins.
json merged_bins(const json& bins, std::size_t width) {
  json out = json::array();
  for (std::size_t k = 0; k + width <= bins.size(); k += width) {
    double sum = 0.0;
    for (std::size_t i = 0; i < width; ++i) sum += bins[k + i].get<double>();
    out.push_back(sum);
  }
  return out;
}

double sum_of(const json& bins) {
  double sum = 0.0;
  for (const auto& b : bins) sum += b.get<double>();
  return sum;
}

// The job-wide and region settings, each through the program against the
// job as it stands: StatOnly keeps the normalisation factors alone,
// UseStatErr FALSE drops the MC statistical uncertainty, LumiRelErr gives
// every MC sample the luminosity parameter, Rebin merges a region's bins
// (refused where they do not divide), a VALIDATION region is left out of the
// workspace, a region's NtuplePaths are where its samples' files lie, and a
// file that is not there names the configuration line asking for it.
TEST(TrexFitterNtupleJob, JobAndRegionSettingsAsTrexFitterAppliesThem) {
  REQUIRE_TREXFITTER();
  WorkDir wd;
  const std::string job = trexfitter_ntuple_job(json::parse(slurp(kTrexFitterExpected.string())));
  ASSERT_EQ(import_trexfitter_job(job).exit_code, 0);
  const json base = json::parse(slurp("ws.json"));
  const auto samples_of = [](const json& ws) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& c : ws["channels"]) {
      for (const auto& s : c["samples"]) out.emplace_back(c["name"].get<std::string>(), s);
    }
    return out;
  };
  const auto fits = [] {
    const auto fit = run_tarvelin({"fit", "--input", "ws.json", "-o", "fit.json"});
    EXPECT_EQ(fit.exit_code, 0) << fit.err;
    return fit.exit_code == 0 && json::parse(slurp("fit.json"))["converged"].get<bool>();
  };
  const std::string job_line = "  Lumi: 1.0\n";

  auto r = import_trexfitter_job(job_changed(job, job_line, job_line + "  StatOnly: TRUE\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json ws = json::parse(slurp("ws.json"));
  for (const auto& [region, s] : samples_of(ws)) {
    for (const auto& m : s["modifiers"]) EXPECT_EQ(m["type"], "normfactor") << region << "/" << s["name"];
    EXPECT_EQ(s["data"], sample_named(base, region, s["name"])["data"]);
  }
  EXPECT_EQ(parameters_of(ws).size(), 2u);
  EXPECT_TRUE(fits());

  r = import_trexfitter_job(job_changed(job, job_line, job_line + "  UseStatErr: FALSE\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ws = json::parse(slurp("ws.json"));
  for (const auto& [region, s] : samples_of(ws)) {
    json kept = json::array();
    for (const auto& m : sample_named(base, region, s["name"])["modifiers"]) {
      if (m["type"] != "staterror") kept.push_back(m);
    }
    EXPECT_EQ(s["modifiers"], kept) << region << "/" << s["name"];
  }
  EXPECT_EQ(parameters_of(ws).size(), 2u);

  r = import_trexfitter_job(job_changed(job, job_line, job_line + "  LumiRelErr: 0.02\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ws = json::parse(slurp("ws.json"));
  for (const auto& [region, s] : samples_of(ws)) EXPECT_NE(modifier_of(s, "lumi", "lumi"), nullptr) << s["name"];
  const json lumi = parameters_of(ws)["lumi"];
  EXPECT_EQ(lumi["auxdata"], json::parse("[1.0]"));
  EXPECT_EQ(lumi["sigmas"], json::parse("[0.02]"));
  EXPECT_EQ(lumi["inits"], json::parse("[1.0]"));
  EXPECT_TRUE(fits());

  // Rebin 2: the six bins of the HT region merged pairwise, templates and
  // observations alike; the BDT region as it was. Rebin 4 would leave bins
  // over, and is refused.
  const std::string ht_line = "  Selection: \"nJets==5\"\n";
  r = import_trexfitter_job(job_changed(job, ht_line, ht_line + "  Rebin: 2\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ws = json::parse(slurp("ws.json"));
  for (const auto& [region, s] : samples_of(ws)) {
    const json before = sample_named(base, region, s["name"]);
    const std::size_t width = region == "ljets_5j3b_HT" ? 2 : 1;
    expect_bins(s["data"], merged_bins(before["data"], width), region + "/" + s["name"].get<std::string>());
    for (const auto& m : s["modifiers"]) {
      if (m["type"] != "histosys") continue;
      const json* b = modifier_of(before, "histosys", m["name"]);
      ASSERT_NE(b, nullptr);
      expect_bins(m["data"]["hi_data"], merged_bins((*b)["data"]["hi_data"], width), "rebinned " + m["name"].dump());
    }
  }
  expect_bins((*find_named(ws["observations"], "ljets_5j3b_HT"))["data"],
              merged_bins((*find_named(base["observations"], "ljets_5j3b_HT"))["data"], 2), "observed");
  r = import_trexfitter_job(job_changed(job, ht_line, ht_line + "  Rebin: 4\n"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("job.config: line 52: Region 'ljets_5j3b_HT' Rebin: merges every \"4\" bins into one, and the "
                       "6 bins of the region are no multiple of that (the bins left over would be dropped)"),
            std::string::npos)
      << r.err;

  // A validation region is outside the fit, and the workspace.
  r = import_trexfitter_job(job_changed(job, "  Type: CONTROL", "  Type: VALIDATION"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("job.config: line 47: Region 'ljets_5j3b_HT' is of Type VALIDATION: not part of the fit, it "
                       "is left out of the workspace\n"),
            std::string::npos)
      << r.err;
  ws = json::parse(slurp("ws.json"));
  ASSERT_EQ(ws["channels"].size(), 1u);
  EXPECT_EQ(ws["channels"][0], *find_named(base["channels"], "ljets_6j4b_BDT"));
  EXPECT_EQ(ws["observations"].size(), 1u);

  // The files under the job's paths are not there: the first fill names the
  // line of the sample's file; the regions' own paths find them.
  const std::string moved = job_changed(job, "test/inputs/Ntuple", "test/inputs/Elsewhere");
  r = import_trexfitter_job(moved);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: ROOT file error: job.config: line 83: Sample 'ttlight' NtupleFile, in region "
                       "'ljets_5j3b_HT': opening " +
                       (kTrexFitter / "test/inputs/Elsewhere/tt_PP8.root").string() + ": "),
            std::string::npos)
      << r.err;
  const std::string paths = "  NtuplePaths: \"test/inputs/Ntuple\"\n";
  r = import_trexfitter_job(job_changed(job_changed(moved, ht_line, ht_line + paths), "  Selection: \"nJets>=6\"\n",
                                        "  Selection: \"nJets>=6\"\n" + paths));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(slurp("ws.json")), base);
}

// The sample and systematic settings, each through the program against the
// job as it stands or the independent computation: IgnoreSelection leaves
// the region's selection off the sample, SeparateGammas gives it MC
// statistical parameters of its own, UseSystematics FALSE keeps the
// systematics off it; IsFreeParameter frees a systematic's parameter,
// Decorrelate REGION gives it one per region, DropNorm and DropShapeIn keep
// the shape or the normalisation of its templates, ScaleUp scales a shift,
// SampleUp takes a variation from another sample's nominal, and TreeNameUp
// from another tree.
TEST(TrexFitterNtupleJob, SampleAndSystematicSettingsAsTrexFitterAppliesThem) {
  REQUIRE_TREXFITTER();
  WorkDir wd;
  const json expected = json::parse(slurp(kTrexFitterExpected.string()));
  const std::string job = trexfitter_ntuple_job(expected);
  ASSERT_EQ(import_trexfitter_job(job).exit_code, 0);
  const json base = json::parse(slurp("ws.json"));
  const std::vector<std::string> regions = {"ljets_5j3b_HT", "ljets_6j4b_BDT"};
  const auto imported = [&](const std::string& text) {
    const auto r = import_trexfitter_job(text);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? json::parse(slurp("ws.json")) : base;
  };
  const std::string tth = "  MCweight: 50.0\n";

  // ttH without the region's selection is ttH of the job without it.
  json ws = imported(job_changed(job, tth, tth + "  IgnoreSelection: TRUE\n"));
  const json unselected = imported(job_changed(job, "  Selection: \"nJets==5\"\n", ""));
  EXPECT_EQ(sample_named(ws, regions[0], "ttH"), sample_named(unselected, regions[0], "ttH"));
  EXPECT_NE(sample_named(ws, regions[0], "ttH")["data"], sample_named(base, regions[0], "ttH")["data"]);
  EXPECT_EQ(sample_named(ws, regions[0], "ttlight"), sample_named(base, regions[0], "ttlight"));
  // An empty selection selects every entry.
  EXPECT_EQ(imported(job_changed(job, "  Selection: \"nJets==5\"\n", "  Selection: \"\"\n")), unselected);

  // ttlight's own gammas: its sum of squared weights, where its own relative
  // uncertainty reaches the job's threshold (0.01).
  ws = imported(job_changed(job, "  NtupleFile: \"tt_PP8\"", "  NtupleFile: \"tt_PP8\"\n  SeparateGammas: TRUE"));
  for (const std::string& region : regions) {
    const json s = sample_named(ws, region, "ttlight");
    EXPECT_EQ(modifier_of(s, "staterror", "staterror_" + region), nullptr);
    const json* own = modifier_of(s, "shapesys", "shape_stat_ttlight_" + region);
    ASSERT_NE(own, nullptr) << region;
    const json& e = expected["channels"][region]["samples"]["ttlight"]["nominal"];
    json want = json::array();
    for (std::size_t k = 0; k < e["sumw"].size(); ++k) {
      const double sigma = std::sqrt(e["sumw2"][k].get<double>());
      want.push_back(sigma / e["sumw"][k].get<double>() >= 0.01 ? sigma : 0.0);
    }
    expect_bins((*own)["data"], want, region + " shape_stat_ttlight");
    EXPECT_NE(modifier_of(sample_named(ws, region, "ttc"), "staterror", "staterror_" + region), nullptr);
  }

  // No systematic on ttH: its factor alone.
  ws = imported(job_changed(job, tth, tth + "  UseSystematics: FALSE\n"));
  for (const std::string& region : regions) {
    EXPECT_EQ(sample_named(ws, region, "ttH")["modifiers"],
              json::parse(R"([{"type": "normfactor", "name": "mu_XS_ttH", "data": null}])"));
  }

  const std::string jvt = "  WeightSufDown: \"weight_jvt_DOWN/weight_jvt\"\n";
  ws = imported(job_changed(job, jvt, jvt + "  IsFreeParameter: TRUE\n"));
  EXPECT_EQ(parameters_of(ws)["ATLAS_JVT"],
            json::parse(R"({"name": "ATLAS_JVT", "fixed": false, "constraint": {"type": "Uniform"}})"));
  ASSERT_EQ(run_tarvelin({"fit", "--input", "ws.json", "-o", "fit.json"}).exit_code, 0);

  ws = imported(job_changed(job, jvt, jvt + "  Decorrelate: REGION\n"));
  for (const std::string& region : regions) {
    const json* m = modifier_of(sample_named(ws, region, "ttb"), "histosys", "ATLAS_JVT_" + region);
    ASSERT_NE(m, nullptr) << region;
    EXPECT_EQ((*m)["data"], (*modifier_of(sample_named(base, region, "ttb"), "histosys", "ATLAS_JVT"))["data"]);
  }

  // The shape alone: the templates scaled to the nominal's sum; the
  // normalisation alone: the templates' sums over the nominal's.
  const json shape_only = imported(job_changed(job, jvt, jvt + "  DropNorm: all\n"));
  const json norm_only = imported(job_changed(job, jvt, jvt + "  DropShapeIn: ljets_5j3b_HT\n"));
  for (const std::string& region : regions) {
    const json before = sample_named(base, region, "ttc");
    const json& templates = (*modifier_of(before, "histosys", "ATLAS_JVT"))["data"];
    const double nominal = sum_of(before["data"]);
    const json& shaped = (*modifier_of(sample_named(shape_only, region, "ttc"), "histosys", "ATLAS_JVT"))["data"];
    for (const char* side : {"hi_data", "lo_data"}) {
      json want = json::array();
      for (const auto& x : templates[side]) want.push_back(x.get<double>() * nominal / sum_of(templates[side]));
      expect_bins(shaped[side], want, region + " shape of ATLAS_JVT " + side);
    }
    const json after = sample_named(norm_only, region, "ttc");
    if (region == regions[0]) {
      EXPECT_EQ(modifier_of(after, "histosys", "ATLAS_JVT"), nullptr);
      const json& factors = (*modifier_of(after, "normsys", "ATLAS_JVT"))["data"];
      EXPECT_NEAR(factors["hi"].get<double>(), sum_of(templates["hi_data"]) / nominal, 1e-12);
      EXPECT_NEAR(factors["lo"].get<double>(), sum_of(templates["lo_data"]) / nominal, 1e-12);
    } else {
      EXPECT_EQ(after, before);
    }
  }

  // ScaleUp 2 doubles the shift of the up side: of OverallUp, and of the
  // generator template before it is mirrored.
  ws = imported(job_changed(job_changed(job, "  OverallDown: -0.02\n", "  OverallDown: -0.02\n  ScaleUp: 2\n"),
                            "  WeightSufUp: 0.5\n", "  WeightSufUp: 0.5\n  ScaleUp: 2\n"));
  for (const std::string& region : regions) {
    EXPECT_EQ((*modifier_of(sample_named(ws, region, "ttb"), "normsys", "ATLAS_lumi"))["data"],
              json::parse(R"({"hi": 1.04, "lo": 0.98})"));
    const json before = sample_named(base, region, "ttlight");
    const json& up = (*modifier_of(before, "histosys", "ttlight_Gen"))["data"]["hi_data"];
    json want = json::array();
    for (std::size_t k = 0; k < up.size(); ++k) {
      const double nominal = before["data"][k].get<double>();
      want.push_back(nominal + 2.0 * (up[k].get<double>() - nominal));
    }
    expect_bins((*modifier_of(sample_named(ws, region, "ttlight"), "histosys", "ttlight_Gen"))["data"]["hi_data"], want,
                region + " scaled ttlight_Gen");
  }

  // The generator variation as the nominal of a ghost sample of the other
  // generator's files: the same templates.
  const std::string ghost =
      "Sample: \"ttlight_aMC\"\n  Type: GHOST\n  Selection: \"(HF_SimpleClassification==0)\"\n"
      "  NtupleFile: \"tt_aMCNloP8\"\n  MCweight: 0.5\n\n";
  ws = imported(job_changed(job_changed(job, "Sample: \"ttc\"", ghost + "Sample: \"ttc\""),
                            "  NtupleFilesUp: \"tt_aMCNloP8\"\n  WeightSufUp: 0.5\n", "  SampleUp: ttlight_aMC\n"));
  EXPECT_EQ(ws, base);

  // TreeNameUp: the up variation read from that tree, which these files do
  // not hold; the failure names the systematic's line.
  const auto r = import_trexfitter_job(
      job_changed(job, "  WeightSufUp: 0.5\n", "  WeightSufUp: 0.5\n  TreeNameUp: nominal_Tight\n"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("job.config: line 165: Systematic 'ttlight_Gen' (sample 'ttlight'), in region 'ljets_5j3b_HT': "
                       "reading tree 'nominal_Tight' from " +
                       (kTrexFitter / "test/inputs/Ntuple/tt_aMCNloP8.root").string()),
            std::string::npos)
      << r.err;
}

// TRExFitter's StatOnly job (FitExampleStatOnly, HIST mode) over an export of
// its histograms written here with every systematic and MC statistical
// uncertainty: the import leaves them out, and the validation region, and
// the fit is TRExFitter's recorded one: the signal strength at its bound 0
// (4.3e-8), its profile likelihood rising by 1 (2 delta NLL) at the
// recorded MINOS error +0.575666. The signal kept to the validation region
// would leave the POI on no sample, and is refused.
TEST(TrexFitterHistJob, StatOnlyBuildsTrexFittersRecordedModel) {
  REQUIRE_TREXFITTER();
  WorkDir wd;
  const fs::path histograms = kTrexFitter / "test/inputs/Histo";
  fs::create_directories("export");
  std::string inputs;
  for (const std::string channel : {"SR_1", "SR_2", "VR"}) {
    const std::string h = channel == "VR" ? "HTj_VR" : "HTj";
    const auto file = [&](const char* name) { return (histograms / name).string(); };
    const std::string jes =
        "<HistoSys Name=\"JES\" HistoNameHigh=\"" + h + "_jesUp\" HistoNameLow=\"" + h + "_jesDown\"/>";
    std::ofstream("export/" + channel + ".xml")
        << "<Channel Name=\"" << channel << "\" InputFile=\"" << file("data.root") << "\">\n"
        << "  <Data HistoName=\"" << h << "\"/>\n"
        << "  <StatErrorConfig RelErrorThreshold=\"0.05\" ConstraintType=\"Poisson\"/>\n"
        << "  <Sample Name=\"Bkg1\" InputFile=\"" << file("bkg1.root") << "\" HistoName=\"" << h << "\">\n"
        << "    <StatError Activate=\"True\"/>"
        << (channel == "SR_2" ? ""
                              : "<OverallSys Name=\"Bkg1Xsec\" "
                                "Low=\"0.9\" High=\"1.1\"/>")
        << jes << "</Sample>\n"
        << "  <Sample Name=\"Bkg2\" InputFile=\"" << file("bkg2.root") << "\" HistoName=\"" << h << "\">\n"
        << "    <StatError Activate=\"True\"/><OverallSys Name=\"Bkg2Xsec\" Low=\"0.8\" High=\"1.2\"/></Sample>\n"
        << "  <Sample Name=\"Signal\" InputFile=\"" << file("sig.root") << "\" HistoName=\"" << h << "\">\n"
        << "    <StatError Activate=\"True\"/><NormFactor Name=\"SigXsecOverSM\" Val=\"1\" Low=\"0\" High=\"100\"/>"
        << jes << "</Sample>\n</Channel>\n";
    inputs += "<Input>" + (wd.path() / "export" / (channel + ".xml")).string() + "</Input>";
  }
  std::ofstream("export/combination.xml") << "<Combination OutputFilePrefix=\"out\">" << inputs
                                          << "<Measurement Name=\"FitExampleStatOnly\" Lumi=\"1\" LumiRelErr=\"0.02\">"
                                             "<POI>SigXsecOverSM</POI></Measurement></Combination>\n";
  const std::string job = slurp((kTrexFitter / "test/configs/FitExampleStatOnly.config").string());
  const auto r = import_trexfitter_job(
      job_changed(job, "HistoPath: \"test/inputs/Histo\"", "HistoPath: \"" + (wd.path() / "export").string() + "\""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("line 34: Region 'VR' is of Type VALIDATION: not part of the fit, it is left out of the "
                       "workspace"),
            std::string::npos)
      << r.err;
  const json ws = json::parse(slurp("ws.json"));
  ASSERT_EQ(ws["channels"].size(), 2u);
  for (const auto& channel : ws["channels"]) {
    for (const auto& s : channel["samples"]) {
      for (const auto& m : s["modifiers"]) EXPECT_EQ(m["type"], "normfactor") << s["name"];
    }
  }
  EXPECT_EQ(ws["measurements"][0]["config"]["parameters"],
            json::parse(R"([{"name": "SigXsecOverSM", "inits": [1.0], "bounds": [[0.0, 100.0]], "fixed": false}])"));
  const auto fit = run_tarvelin({"fit", "--input", "ws.json", "-o", "fit.json"});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_LT(json::parse(slurp("fit.json"))["bestfit"][0].get<double>(), 1e-4);
  const auto scan = run_tarvelin({"scan", "--input", "ws.json", "--start", "0.575666", "--stop", "1", "--points", "2"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_NEAR(json::parse(scan.out)["points"][0]["twice_delta_nll"].get<double>(), 1.0, 2e-3);

  // The signal kept to the validation region leaves the POI on no sample of
  // the workspace, which no fit reads: refused.
  const auto lost = import_trexfitter_job(
      job_changed(job_changed(job, "HistoPath: \"test/inputs/Histo\"",
                              "HistoPath: \"" + (wd.path() / "export").string() + "\""),
                  "Sample: \"Signal\"\n", "Sample: \"Signal\"\n  Regions: VR\n"));
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_NE(lost.err.find("job.config: the POI 'SigXsecOverSM' scales no sample of the workspace: the configuration "
                          "leaves out every sample of the export that carries its normfactor"),
            std::string::npos)
      << lost.err;
  EXPECT_FALSE(fs::exists("ws.json"));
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
