// `report` end to end through the built program on the HistFactory
// references (tests/reference/histfactory-xml: the workspace pyhf
// 0.7.6's importer made from each combination, and pyhf's best fit with
// NormSys code1 / HistoSys code0, so --interp-defaults pyhf):
// - the files and their order, the report's own fit against pyhf's best fit
//   (2e-4, by parameter name), yields data equal to the summed observations
//   and prefit yields equal to the summed sample contents of the workspace;
// - a fit document in reversed parameter order gives the same pulls and
//   correlations; deterministic runs repeat byte for byte;
// - golden yields tables at pyhf's best-fit point; blinding; the skip
//   warnings; failures with nothing written after them.
//
// The combination files name their inputs relative to the case directory,
// and the report reads them relative to the XML's own directory, so each
// test lays out a directory with the case's config/ and data/ and the
// combination file beside them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::model_load_error;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

const fs::path kReportReference = fs::path(TARVELIN_REFERENCE_DIR) / "histfactory-xml";
const fs::path kReportGolden = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/report";

const std::vector<std::string> kWritten = {"fit.json",   "distributions.json", "yields.json", "yields.csv",
                                           "yields.tex", "pulls.json",         "corr.json",   "uncertainty.json"};

struct Case {
  std::string dir;  // case directory under the reference
  std::string xml;  // combination file, relative to the case's config/
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.dir; }

// A case laid out in a scratch directory: "combination.xml", "ws.json".
class LaidOut {
 public:
  explicit LaidOut(const Case& c) : dir_("qx_report") {
    const fs::path root = kReportReference / c.dir;
    fs::create_directory_symlink(root / "config", dir_.path("config"));
    fs::create_directory_symlink(root / "data", dir_.path("data"));
    fs::copy_file(root / "config" / c.xml, dir_.path("combination.xml"));
    const std::string stem = fs::path(c.xml).stem().string();
    std::ifstream in(root / "expected" / (stem + ".json"));
    expected_ = json::parse(in);
    dir_.write("ws.json", expected_["workspace"].dump());
  }
  std::string path(const std::string& rel) const { return dir_.path(rel).string(); }
  const json& expected() const { return expected_; }
  // `report` with the case's inputs, the output directory and more options.
  qx::cli::testing::RunResult report(const std::string& out, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {
        "--interp-defaults",     "pyhf",      "report", "-i", path("ws.json"), "--histfactory-xml",
        path("combination.xml"), "--out-dir", path(out)};
    args.insert(args.end(), more.begin(), more.end());
    return run_tarvelin(args);
  }
  json read(const std::string& rel) const { return json::parse(slurp(path(rel))); }

 private:
  ScratchDir dir_;
  json expected_;
};

// The names in a directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t mtime_ns(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

double sum(const json& values) {
  double s = 0.0;
  for (const auto& v : values) s += v.get<double>();
  return s;
}

class ReportReference : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kReportReference)) FAIL() << "reference directory absent: " << kReportReference;
  }
};

TEST_P(ReportReference, OwnFitFilesYieldsAndPeerBestFit) {
  const LaidOut c(GetParam());
  const auto r = c.report("out");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(listing(c.path("out")), sorted(kWritten));
  for (std::size_t i = 1; i < kWritten.size(); ++i) {
    EXPECT_LE(mtime_ns(c.path("out/" + kWritten[i - 1])), mtime_ns(c.path("out/" + kWritten[i]))) << kWritten[i];
  }

  const json fit = c.read("out/fit.json");
  std::vector<std::string> keys;
  for (auto it = fit.begin(); it != fit.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"bestfit", "converged", "covariance", "n_evaluations", "n_fev", "n_gev", "n_iter",
                                      "nll", "parameter_names", "poi_index", "twice_nll", "uncertainties"}));
  EXPECT_EQ(fit["n_evaluations"], fit["n_iter"]);
  EXPECT_EQ(fit["twice_nll"].get<double>(), 2.0 * fit["nll"].get<double>());
  const std::size_t n = fit["parameter_names"].size();
  EXPECT_EQ(fit["covariance"].size(), n * n);
  std::map<std::string, double> ours;
  for (std::size_t i = 0; i < n; ++i) ours[fit["parameter_names"][i]] = fit["bestfit"][i];
  const json& peer = c.expected()["peer"];
  for (std::size_t i = 0; i < peer["parameter_names"].size(); ++i) {
    const std::string name = peer["parameter_names"][i];
    ASSERT_TRUE(ours.count(name)) << name;
    const double ref = peer["bestfit"][i];
    EXPECT_NEAR(ours[name], ref, 2e-4 * std::max(1.0, std::fabs(ref))) << name;
  }

  // Yields: data are the summed observations, prefit the summed contents.
  const json& ws = c.expected()["workspace"];
  const json yields = c.read("out/yields.json");
  for (const auto& ch : yields["channels"]) {
    const std::string name = ch["channel_name"];
    for (const auto& o : ws["observations"]) {
      if (o["name"] == name) {
        EXPECT_DOUBLE_EQ(ch["data"].get<double>(), sum(o["data"])) << name;
      }
    }
    for (const auto& wc : ws["channels"]) {
      if (wc["name"] != name) continue;
      ASSERT_EQ(ch["samples"].size(), wc["samples"].size());
      double total = 0.0;
      for (std::size_t s = 0; s < wc["samples"].size(); ++s) {
        EXPECT_EQ(ch["samples"][s]["name"], wc["samples"][s]["name"]);
        EXPECT_NEAR(ch["samples"][s]["prefit"].get<double>(), sum(wc["samples"][s]["data"]), 1e-9 * total + 1e-9);
        total += sum(wc["samples"][s]["data"]);
      }
      EXPECT_NEAR(ch["total_prefit"].get<double>(), total, 1e-9 * total);
    }
  }
}

TEST_P(ReportReference, DeterministicRunsRepeatAndReversedFitGivesSamePullsAndCorrelations) {
  const LaidOut c(GetParam());
  ASSERT_EQ(c.report("a", {"--deterministic"}).exit_code, 0);
  ASSERT_EQ(c.report("b", {"--deterministic"}).exit_code, 0);
  for (const auto& f : kWritten) {
    EXPECT_EQ(slurp(c.path("a/" + f)), slurp(c.path("b/" + f))) << f;
  }
  for (const char* f : {"distributions.json", "yields.json", "pulls.json", "corr.json", "uncertainty.json"}) {
    EXPECT_EQ(c.read(std::string("a/") + f)["meta"]["created_unix_ms"], 0) << f;
  }

  // The report's own fit document, written back in reverse order.
  const json fit = c.read("a/fit.json");
  const std::size_t n = fit["parameter_names"].size();
  json reversed = fit;
  for (const char* key : {"parameter_names", "bestfit", "uncertainties"}) {
    for (std::size_t i = 0; i < n; ++i) reversed[key][i] = fit[key][n - 1 - i];
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j)
      reversed["covariance"][i * n + j] = fit["covariance"][(n - 1 - i) * n + (n - 1 - j)];
  }
  const std::string in_order = c.path("a/fit.json");
  const std::string rev = c.path("reversed.json");
  std::ofstream(rev) << reversed.dump();
  ASSERT_EQ(c.report("c", {"--fit", in_order, "--deterministic", "--skip-uncertainty"}).exit_code, 0);
  ASSERT_EQ(c.report("d", {"--fit", rev, "--deterministic", "--skip-uncertainty"}).exit_code, 0);
  for (const char* f : {"pulls.json", "corr.json", "distributions.json", "yields.csv"}) {
    EXPECT_EQ(slurp(c.path(std::string("c/") + f)), slurp(c.path(std::string("d/") + f))) << f;
  }
  EXPECT_FALSE(fs::exists(c.path("c/fit.json")));
  EXPECT_FALSE(fs::exists(c.path("c/uncertainty.json")));
}

INSTANTIATE_TEST_SUITE_P(
    HistFactoryXml, ReportReference,
    ::testing::Values(Case{"multichannel_histfactory", "example.xml"}, Case{"multibin_histfactory", "example.xml"},
                      Case{"overallsys_histfactory", "example.xml"}, Case{"shared_nuispar_across_types", "example.xml"},
                      Case{"xmlimport_input", "example.xml"},
                      Case{"multichan_coupledhistosys_histfactory", "example.xml"},
                      Case{"xmlimport_input2", "example.xml"}, Case{"xmlimport_input4", "example.xml"},
                      Case{"xmlimport_input3", "examples/example_ShapeSys.xml"}));

class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kReportReference)) FAIL() << "reference directory absent: " << kReportReference;
  }
  // pyhf's best fit as a fit document without uncertainties.
  static std::string peer_fit(const LaidOut& c) {
    const json& peer = c.expected()["peer"];
    const std::string p = c.path("peer_fit.json");
    std::ofstream(p) << json{{"parameter_names", peer["parameter_names"]}, {"bestfit", peer["bestfit"]}}.dump();
    return p;
  }
};

// The tables at pyhf's best-fit point; the fit document has no
// uncertainties, so neither pulls nor correlations are written.
TEST_F(ReportCommand, GoldenYieldsTablesAtThePeerBestFit) {
  for (const Case& k : {Case{"multichannel_histfactory", "example.xml"}, Case{"xmlimport_input", "example.xml"}}) {
    const LaidOut c(k);
    const auto r =
        c.report("out", {"--fit", peer_fit(c), "--skip-uncertainty", "--deterministic", "--log-level", "warn"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("WARN fit uncertainties missing/omitted; skipping pulls.json and corr.json\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(c.path("out/yields.csv")), slurp((kReportGolden / (k.dir + ".yields.csv")).string())) << k.dir;
    EXPECT_EQ(slurp(c.path("out/yields.tex")), slurp((kReportGolden / (k.dir + ".yields.tex")).string())) << k.dir;
    for (const char* absent : {"fit.json", "pulls.json", "corr.json", "uncertainty.json"}) {
      EXPECT_FALSE(fs::exists(c.path(std::string("out/") + absent))) << absent;
    }
  }
}

// The uncertainty breakdown groups, in quadrature by name prefix, the
// post-fit impacts that `viz ranking` gives for the report's own fit (each
// parameter held at its best fit plus and minus its post-fit uncertainty,
// checked against fixed-parameter fits in ranking_impacts_test.cpp). `lumi`,
// fixed by the measurement, is not moved and adds nothing; the breakdown
// formerly moved it to 1 +- 0.1 like every other parameter's prefit band.
// The total is the fit's uncertainty of the parameter of interest, not the
// groups' quadrature sum (see uncertainty_breakdown_test.cpp).
TEST_F(ReportCommand, UncertaintyBreakdownGroupsThePostfitImpacts) {
  const LaidOut c({"multichannel_histfactory", "example.xml"});
  ASSERT_EQ(c.report("out").exit_code, 0);
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "viz", "ranking", "-i", c.path("ws.json"), "--fit",
                               c.path("out/fit.json"), "-o", c.path("rank.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json ranking = c.read("rank.json");
  std::map<std::string, std::pair<double, int>> want;
  double total = 0.0;
  for (std::size_t i = 0; i < ranking["names"].size(); ++i) {
    const std::string name = ranking["names"][i];
    const double impact = std::max(std::fabs(ranking["delta_mu_up"][i].get<double>()),
                                   std::fabs(ranking["delta_mu_down"][i].get<double>()));
    auto& g = want[name == "lumi" ? name : name.substr(0, name.find('_'))];
    g.first += impact * impact;
    g.second += 1;
    total += impact * impact;
  }
  const json u = c.read("out/uncertainty.json");
  ASSERT_EQ(u["groups"].size(), want.size());
  for (const auto& g : u["groups"]) {
    const auto& w = want.at(g["name"].get<std::string>());
    EXPECT_NEAR(g["impact"].get<double>(), std::sqrt(w.first), 1e-9) << g["name"];
    EXPECT_EQ(g["n_parameters"], w.second) << g["name"];
  }
  const json fit = c.read("out/fit.json");
  const double sigma_mu = fit["uncertainties"][fit["poi_index"].get<std::size_t>()];
  EXPECT_NEAR(u["total"].get<double>(), sigma_mu, 1e-6 * sigma_mu);
  EXPECT_GT(u["total"].get<double>(), std::sqrt(total));
  EXPECT_EQ(want.at("lumi").first, 0.0);
  EXPECT_GT(want.at("uncorrshape").first, 0.0);
}

// The postfit yields of a workspace with only normfactor, lumi and shapesys
// modifiers, recomputed here bin by bin from pyhf's best-fit values.
TEST_F(ReportCommand, PostfitYieldsEqualTheSampleContentsScaledByThePeerBestFit) {
  const LaidOut c({"multichannel_histfactory", "example.xml"});
  ASSERT_EQ(c.report("out", {"--fit", peer_fit(c), "--skip-uncertainty"}).exit_code, 0);
  const json& peer = c.expected()["peer"];
  std::map<std::string, double> value;
  for (std::size_t i = 0; i < peer["parameter_names"].size(); ++i)
    value[peer["parameter_names"][i]] = peer["bestfit"][i];
  const json yields = c.read("out/yields.json");
  const json& ws = c.expected()["workspace"];
  for (std::size_t ch = 0; ch < ws["channels"].size(); ++ch) {
    const json& samples = ws["channels"][ch]["samples"];
    for (std::size_t s = 0; s < samples.size(); ++s) {
      double expected = 0.0;
      for (std::size_t b = 0; b < samples[s]["data"].size(); ++b) {
        double y = samples[s]["data"][b].get<double>();
        for (const auto& m : samples[s]["modifiers"]) {
          const std::string name = m["name"];
          const std::string type = m["type"];
          ASSERT_TRUE(type == "normfactor" || type == "lumi" || type == "shapesys") << type;
          y *= type == "shapesys" ? value[name + "[" + std::to_string(b) + "]"] : value[name];
        }
        expected += y;
      }
      const double got = yields["channels"][ch]["samples"][s]["postfit"].get<double>();
      EXPECT_NEAR(got, expected, 1e-12 * expected) << samples[s]["name"];
    }
  }
}

// The fit document is a blinded report's own fit (which saw no count of
// channel1), without its covariance.
TEST_F(ReportCommand, BlindRegionsAndMissingCovariance) {
  const LaidOut c({"multichannel_histfactory", "example.xml"});
  ASSERT_EQ(c.report("own", {"--skip-uncertainty", "--blind-regions", "channel1"}).exit_code, 0);
  json fit = c.read("own/fit.json");
  fit.erase("covariance");
  const std::string no_cov = c.path("no_cov.json");
  std::ofstream(no_cov) << fit.dump();
  const auto r = c.report("out", {"--fit", no_cov, "--skip-uncertainty", "--blind-regions", " channel1 "});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("WARN fit covariance missing; skipping corr.json\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(c.path("out/pulls.json")));
  EXPECT_FALSE(fs::exists(c.path("out/corr.json")));
  const std::string csv = slurp(c.path("out/yields.csv"));
  EXPECT_NE(csv.find("\nchannel1,data,DATA,,\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\nchannel2,data,DATA,550,\n"), std::string::npos) << csv;
  EXPECT_NE(slurp(c.path("out/yields.tex")).find("Data & \\multicolumn{2}{c}{\\textit{blinded}} \\\\\n"), std::string::npos);
  const json dist = c.read("out/distributions.json");
  EXPECT_EQ(dist["channels"][0]["data_is_blinded"], true);
  EXPECT_FALSE(dist["channels"][1].contains("data_is_blinded"));
  // The hidden counts are null, not 0 events a script would read as data;
  // the renderer draws both artifacts.
  for (const char* key : {"data_y", "data_yerr_lo", "data_yerr_hi", "ratio_y", "ratio_yerr_lo", "ratio_yerr_hi"}) {
    ASSERT_FALSE(dist["channels"][0][key].empty()) << key;
    for (const auto& v : dist["channels"][0][key]) EXPECT_TRUE(v.is_null()) << key;
  }
  const json yields = c.read("out/yields.json");
  EXPECT_TRUE(yields["channels"][0]["data"].is_null());
  EXPECT_EQ(yields["channels"][1]["data"], 550.0);
  for (const char* kind : {"distributions", "yields"}) {
    const auto drawn =
        run_tarvelin({"viz", "render", "--kind", kind, "-i", c.path("out/" + std::string(kind) + ".json"), "-o",
                      c.path(std::string(kind) + ".svg")});
    EXPECT_EQ(drawn.exit_code, 0) << kind << ": " << drawn.err;
  }
}

// The pictures say what they show: the report's stacks and yields table are
// post-fit, the stack of `viz distributions` without a fit is pre-fit, and
// the uncertainty breakdown has its axis.
TEST(ReportPictures, StacksAndTablesSayWhetherTheyArePostFit) {
  const ScratchDir dir("qx_report_pictures");
  const std::string example = (fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json").string();
  const std::string xml = dir.path("hf/combination.xml").string();
  ASSERT_EQ(run_tarvelin({"export", "histfactory", "-i", example, "--out-dir", dir.path("hf").string()}).exit_code, 0);
  auto r = run_tarvelin({"report", "-i", example, "--histfactory-xml", xml, "--out-dir", dir.path("r").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = run_tarvelin({"viz", "distributions", "-i", example, "--histfactory-xml", xml, "-o", dir.path("pre.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto drawn = [&](const std::string& kind, const fs::path& artifact) {
    const std::string out = dir.path(kind + "_" + artifact.stem().string() + ".svg").string();
    const auto run = run_tarvelin({"viz", "render", "--kind", kind, "-i", artifact.string(), "-o", out});
    EXPECT_EQ(run.exit_code, 0) << kind << ": " << run.err;
    return slurp(out);
  };
  const std::string post = drawn("distributions", dir.path("r/distributions.json"));
  EXPECT_NE(post.find(">Post-fit<"), std::string::npos);
  EXPECT_EQ(post.find(">Pre-fit<"), std::string::npos);
  const std::string pre = drawn("distributions", dir.path("pre.json"));
  EXPECT_NE(pre.find(">Pre-fit<"), std::string::npos);
  EXPECT_EQ(pre.find(">Post-fit<"), std::string::npos);
  EXPECT_NE(drawn("yields", dir.path("r/yields.json")).find("Sample (post-fit)"), std::string::npos);
  EXPECT_NE(drawn("uncertainty", dir.path("r/uncertainty.json")).find("\u0394\u03BC"), std::string::npos);
}

// Deterministic mode puts the uncertainty groups in name order; otherwise
// they stay largest impact first.
TEST_F(ReportCommand, DeterministicModeOrdersUncertaintyGroupsByName) {
  const LaidOut c({"multichannel_histfactory", "example.xml"});
  ASSERT_EQ(c.report("plain").exit_code, 0);
  ASSERT_EQ(c.report("det", {"--deterministic"}).exit_code, 0);
  auto names = [&](const std::string& f) {
    std::vector<std::string> out;
    const json doc = c.read(f);
    for (const auto& g : doc["groups"]) out.push_back(g["name"]);
    return out;
  };
  EXPECT_EQ(names("plain/uncertainty.json"), (std::vector<std::string>{"uncorrshape", "lumi"}));
  EXPECT_EQ(names("det/uncertainty.json"), (std::vector<std::string>{"lumi", "uncorrshape"}));
}

// `viz distributions` reads the same export: postfit equals prefit without
// a fit, a fit document in another order gives the same document, and the
// bundle records the XML and fit paths.
TEST_F(ReportCommand, VizDistributionsOnTheExport) {
  const LaidOut c({"multichannel_histfactory", "example.xml"});
  const std::vector<std::string> base = {
      "--interp-defaults",       "pyhf",      "viz", "distributions", "-i", c.path("ws.json"), "--histfactory-xml",
      c.path("combination.xml"), "--threads", "0"};
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json doc = json::parse(r.out);
    doc["meta"].erase("created_unix_ms");
    return doc;
  };
  const json prefit = run({"--bundle", c.path("b")});
  EXPECT_EQ(prefit["schema_version"], "trex_report_distributions_v0");
  EXPECT_FALSE(prefit["meta"].contains("input"));
  EXPECT_EQ(prefit["meta"]["parity_mode"]["threads"], 1);
  for (const auto& ch : prefit["channels"]) {
    EXPECT_FALSE(ch.contains("data_is_blinded"));
    EXPECT_EQ(ch["total_postfit_y"], ch["total_prefit_y"]);
  }
  EXPECT_EQ(json::parse(slurp(c.path("b/meta.json")))["args"],
            (json{{"basedir", nullptr}, {"fit", nullptr}, {"histfactory_xml", c.path("combination.xml")}, {"threads", 0}}));

  ASSERT_EQ(c.report("own", {"--skip-uncertainty"}).exit_code, 0);
  json fit = c.read("own/fit.json");
  json reversed = fit;
  const std::size_t n = fit["parameter_names"].size();
  // Every per-parameter list follows the names: the postfit bands use the
  // uncertainties and the covariance too.
  for (std::size_t i = 0; i < n; ++i) {
    reversed["parameter_names"][i] = fit["parameter_names"][n - 1 - i];
    reversed["bestfit"][i] = fit["bestfit"][n - 1 - i];
    reversed["uncertainties"][i] = fit["uncertainties"][n - 1 - i];
    for (std::size_t j = 0; j < n; ++j) {
      reversed["covariance"][i * n + j] = fit["covariance"][(n - 1 - i) * n + (n - 1 - j)];
    }
  }
  std::ofstream(c.path("reversed.json")) << reversed.dump();
  const json postfit = run({"--fit", c.path("own/fit.json")});
  EXPECT_EQ(run({"--fit", c.path("reversed.json")}), postfit);
  EXPECT_NE(postfit["channels"][0]["total_postfit_y"], postfit["channels"][0]["total_prefit_y"]);
}

TEST_F(ReportCommand, Failures) {
  const LaidOut c({"multichannel_histfactory", "example.xml"});
  const std::string hs3 = c.path("hs3.json");
  std::ofstream(hs3) << R"({"distributions":[],"metadata":{"hs3_version":"0.2"}})";
  fs::create_directories(c.path("full"));
  std::ofstream(c.path("full/keep.txt")) << "kept";
  std::ofstream(c.path("plain_file")) << "x";
  json missing = json::parse(slurp(c.path("ws.json")));
  const std::string other_ws = c.path("other_ws.json");
  missing["channels"][1]["name"] = "channel9";
  missing["observations"][1]["name"] = "channel9";
  std::ofstream(other_ws) << missing.dump();
  const std::string bad_fit = c.path("bad_fit.json");
  std::ofstream(bad_fit) << R"({"parameter_names": ["lumi"], "bestfit": [1.0]})";
  // A fit of a larger model: every parameter of this one, and one more.
  const auto fitted = run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", c.path("ws.json")});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  json extra = json::parse(fitted.out);
  extra["parameter_names"].push_back("alpha_other");
  extra["bestfit"].push_back(0.0);
  extra["uncertainties"].push_back(1.0);
  extra.erase("covariance");
  const std::string extra_fit = c.path("extra_fit.json");
  std::ofstream(extra_fit) << extra.dump();
  // A workspace whose channel2 has a bin more than the export's.
  json longer = json::parse(slurp(c.path("ws.json")));
  for (auto& channel : longer["channels"]) {
    if (channel["name"] != "channel2") continue;
    channel["samples"][0]["data"].push_back(100.0);
    channel["samples"][0]["modifiers"][1]["data"].push_back(10.0);
  }
  longer["observations"][1]["data"].push_back(100.0);
  const std::string longer_ws = c.path("longer_ws.json");
  std::ofstream(longer_ws) << longer.dump();
  const std::string bad_config = c.path("plot.yaml");
  std::ofstream(bad_config) << "experiment: {sqrt_s_tev: '13.6'}\n";
  // A plot configuration naming a channel or sample the model lacks: the
  // channel it meant would be drawn unblinded.
  const std::string typo_channel = c.path("typo_channel.yaml");
  std::ofstream(typo_channel) << "channels: {chanel2: {blinded: true}}\n";
  const std::string case_channel = c.path("case_channel.yaml");
  std::ofstream(case_channel) << "channels: {Channel2: {blinded: true}}\n";

  struct Row {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> left;  // files of out/ that stay
  };
  const std::vector<Row> rows = {
      {{"-i", c.path("ws.json"), "--out-dir", c.path("full")},
       "Error: out dir must be empty (or use --overwrite): " + c.path("full") + "\n",
       {"keep.txt"}},
      {{"-i", c.path("ws.json"), "--out-dir", c.path("plain_file")},
       "Error: out dir exists but is not a directory: " + c.path("plain_file") + "\n",
       {}},
      {{"-i", hs3, "--out-dir", c.path("out1")},
       model_load_error(c.path("hs3.json"),
                        "`this command` requires pyhf JSON input; HS3 is not supported for this command"),
       {}},
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out2"), "--fit", bad_fit},
       "Error: fit result missing parameter: SigXsecOverSM\n",
       {}},
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out5"), "--fit", extra_fit},
       "Error: fit result has parameters the model does not have: alpha_other (a fit of another model?)\n",
       {}},
      {{"-i", longer_ws, "--out-dir", c.path("out6")},
       "Error: channel 'channel2' has 2 bins in the HistFactory export " + c.path("combination.xml") +
           " but 3 in the workspace\n",
       {}},
      // Nothing of a failed report stays: it is written out of sight first.
      {{"-i", other_ws, "--out-dir", c.path("out3")},
       "Error: Validation error: bin edges missing for channel: channel9\n",
       {}},
      // A typo in a region to blind would unblind the region it meant.
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out4"), "--blind-regions", "channel1, chanel2"},
       "Error: Validation error: unknown channel(s) in blind regions: chanel2 (did you mean `channel2`?); the "
       "model's channels are channel1, channel2\n",
       {}},
      // A palette or grouping misspelt would draw in the default palette or
      // group by the first policy under the misspelt name.
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out10"), "--palette", "tabluea10"},
       "Error: --palette: unknown palette `tabluea10` (did you mean `tableau10`?)\n",
       {}},
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out11"), "--uncertainty-grouping", "prefix"},
       "Error: --uncertainty-grouping: unknown uncertainty grouping `prefix` (did you mean `prefix_1`?)\n",
       {}},
      // Names that are all empty (a variable left unset) blind nothing.
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out9"), "--blind-regions", " , "},
       "Error: Validation error: blind regions name no channel (every name given is empty), so nothing would be "
       "blinded; name the channels to blind, or leave out --blind-regions\n",
       {}},
      // The plot configuration of the pages is checked before anything is
      // fitted or written.
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out5"), "--config", bad_config},
       "Error: failed to parse plot configuration " + bad_config +
           "\n\nCaused by:\n    experiment.sqrt_s_tev: invalid type: string \"13.6\", expected f64 at line 1 column "
           "26\n",
       {}},
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out7"), "--config", typo_channel},
       "Error: plot configuration " + typo_channel +
           " names what is not drawn\n\nCaused by:\n    channels.chanel2: unknown channel `chanel2` (did you mean "
           "`channel2`?); the model's channels are `channel1`, `channel2`\n",
       {}},
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out8"), "--config", case_channel},
       "Error: plot configuration " + case_channel +
           " names what is not drawn\n\nCaused by:\n    channels.Channel2: unknown channel `Channel2` (did you mean "
           "`channel2`?); the model's channels are `channel1`, `channel2`\n",
       {}},
      {{"-i", c.path("ws.json"), "--out-dir", c.path("out6"), "--config", c.path("none.yaml")},
       "Error: cannot read " + c.path("none.yaml") + ": No such file or directory (os error 2)\n",
       {}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--interp-defaults", "pyhf", "report", "--histfactory-xml",
                                     c.path("combination.xml")};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << row.err;
    EXPECT_EQ(r.err, row.err);
    const fs::path out = row.args[3];
    std::vector<std::string> left;
    if (fs::is_directory(out)) {
      for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, row.left) << row.err;
  }
  // With --overwrite the directory is written into; its other files stay.
  const auto r = c.report("full", {"--overwrite", "--skip-uncertainty"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(c.path("full/keep.txt")), "kept");
  EXPECT_TRUE(fs::exists(c.path("full/yields.tex")));
}

// A report killed while it works leaves its files in a hidden stage, never
// half of them in the output directory; the next run into that directory
// removes the stage, says so, and writes the report whole.
TEST_F(ReportCommand, AnInterruptedRunIsUndoneNextTime) {
  const LaidOut c({"multichannel_histfactory", "example.xml"});
  fs::create_directories(c.path("out"));
  const std::vector<std::string> args = {"--interp-defaults",     "pyhf",      "report", "-i", c.path("ws.json"),
                                         "--histfactory-xml",     c.path("combination.xml"), "--out-dir",
                                         c.path("out")};
  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    qx::cli::testing::exec_tarvelin(args);
  }
  // Killed as soon as its stage holds a file; a run that ends first leaves
  // no stage, and one is planted in its place as a killed run leaves it.
  // Only a stage under its own name counts: one being made is named
  // ".report.new." and six characters, and is renamed as soon as it is
  // locked. Entries may go while they are looked at, so nothing here throws.
  const auto stage_in = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (fs::directory_iterator it(c.path("out"), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(".report.") || name.size() != std::string(".report.").size() + 6) continue;
      std::error_code empty_ec;
      if (!fs::is_empty(it->path(), empty_ec) && !empty_ec) return it->path();
    }
    return std::nullopt;
  };
  bool killed = false;
  for (int i = 0; i < 4000 && !killed; ++i) {
    if (stage_in()) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) break;
    usleep(1000);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const std::optional<fs::path> stage = killed ? stage_in() : std::nullopt;
  if (!stage) {
    for (const auto& e : fs::directory_iterator(c.path("out"))) fs::remove_all(e.path());
    fs::create_directories(c.path("out/.report.Ab12Cd"));
    std::ofstream(c.path("out/.report.Ab12Cd/fit.json")) << "{";
  }
  std::vector<std::string> visible;
  for (const auto& e : fs::directory_iterator(c.path("out"))) {
    if (!e.path().filename().string().starts_with(".report.")) visible.push_back(e.path().filename().string());
  }
  // Files show in the output directory only when the kill came while the
  // finished report was being moved into place: its stage then holds the
  // journal the next run undoes it by.
  if (!visible.empty()) {
    EXPECT_TRUE(stage && fs::exists(*stage / ".commit-journal"))
        << "a killed run left files in the output directory outside a commit";
  }

  const auto again = run_tarvelin(args);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("an interrupted report left " + c.path("out") + "/.report."), std::string::npos)
      << again.err;
  EXPECT_EQ(listing(c.path("out")), sorted(kWritten));
}

// xmlimport_input holds `lumi` (the measurement's `fixed`) and `syst1` (a
// constant ParamSetting): the report's own fit gives them uncertainty 0 and
// covariance 0, SigXsecOverSM the uncertainty of the free-parameter Hessian
// (golden/fixed_parameters/xmlimport_input_uncertainties.json, NormSys code1),
// the pulls show no error bar for them and the correlations no correlation.
TEST_F(ReportCommand, HeldParametersShowNoUncertaintyPullWidthOrCorrelation) {
  const LaidOut c({"xmlimport_input", "example.xml"});
  const auto r = c.report("out", {"--deterministic", "--skip-uncertainty"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json golden = json::parse(
      slurp((fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/fixed_parameters/xmlimport_input_uncertainties.json")
                .string()));
  const json fit = c.read("out/fit.json");
  const json pulls = c.read("out/pulls.json");
  const json corr = c.read("out/corr.json");
  const std::size_t n = fit["parameter_names"].size();
  ASSERT_EQ(corr["parameter_names"], fit["parameter_names"]);
  auto at = [&](const std::string& name) {
    for (std::size_t i = 0; i < n; ++i) {
      if (fit["parameter_names"][i] == name) return i;
    }
    ADD_FAILURE() << name;
    return std::size_t{0};
  };
  const std::size_t poi = at("SigXsecOverSM");
  EXPECT_NEAR(
      fit["uncertainties"][poi].get<double>() / golden["normsys_code1"]["uncertainties_free_hessian"][1].get<double>(),
      1.0, 5e-4);
  for (const std::string held : {"lumi", "syst1"}) {
    const std::size_t i = at(held);
    EXPECT_EQ(fit["uncertainties"][i].get<double>(), 0.0) << held;
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_EQ(fit["covariance"][i * n + j].get<double>(), 0.0) << held << " " << j;
      EXPECT_EQ(corr["corr"][i][j].get<double>(), 0.0) << held << " " << j;
      EXPECT_EQ(corr["corr"][j][i].get<double>(), 0.0) << held << " " << j;
    }
    bool listed = false;
    for (const auto& e : pulls["entries"]) {
      if (e["name"] != held) continue;
      listed = true;
      EXPECT_EQ(e["postfit_sigma"].get<double>(), 0.0) << held;
      EXPECT_EQ(e["constraint"].get<double>(), 0.0) << held;
    }
    EXPECT_TRUE(listed) << held;
  }
  EXPECT_NEAR(corr["corr"][poi][poi].get<double>(), 1.0, 1e-12);
}

}  // namespace
