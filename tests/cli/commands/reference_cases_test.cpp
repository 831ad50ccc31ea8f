// The binned commands through the built program against the pyhf validation
// references (tests/reference/pyhf-validation: results of pyhf 0.7.6
// with NormSys code1 / HistoSys code0): best-fit values by parameter name,
// CLs at mu = 1 with the expected band, and the limits of a 101-point scan
// of mu in [0, 5], also through `viz cls` and `viz profile`. Tolerances:
// best fit 2e-4, CLs 2e-4 relative, limits 2e-3 relative.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

const fs::path kReferenceDir = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation";

// In this workspace the HistoSys of bkg2 lowers the yield on both sides of
// alpha = 0 (code0 is piecewise linear with a kink there), so the fit with
// mu fixed at 1 has two local minima, one on each side of the kink; the
// peer lands in the one with the higher NLL. Its tests and limits are
// compared with the same statistics at the global minima of every fit
// (tools/reference/coupled_histosys/coupled_histosys_cls.py, scipy, each side
// of the kink searched on its own); its fit with the peer's.
bool has_two_conditional_minima(const std::string& name) { return name == "2bin_2channel_coupledhistosys"; }

const fs::path kGlobalMinimaReference =
    fs::path(TARVELIN_SOURCE_DIR) / "tools/reference/coupled_histosys/coupled_histosys_cls.json";

void expect_rel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_LE(std::fabs(actual - expected), rel * std::max(std::fabs(expected), 1e-300))
      << what << ": " << actual << " vs reference " << expected;
}

class ReferenceCases : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!fs::exists(kReferenceDir)) FAIL() << "reference directory absent: " << kReferenceDir;
    std::ifstream in(kReferenceDir / (GetParam() + ".json"));
    doc_ = nlohmann::json::parse(in);
    ws_path_ = fs::temp_directory_path() / ("tarvelin_ref_" + GetParam() + "_" + std::to_string(::getpid()) + ".json");
    std::ofstream(ws_path_) << doc_["workspace"].dump();
    if (has_two_conditional_minima(GetParam())) {
      std::ifstream global(kGlobalMinimaReference);
      ASSERT_TRUE(global) << "reference absent: " << kGlobalMinimaReference;
      tests_ = nlohmann::json::parse(global);
    } else {
      tests_ = doc_["peer"];
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(ws_path_, ec);
  }
  nlohmann::json run(const std::vector<std::string>& args) {
    std::vector<std::string> full{"--interp-defaults", "pyhf"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("--input");
    full.push_back(ws_path_.string());
    const auto r = run_tarvelin(full);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  nlohmann::json doc_;
  nlohmann::json tests_;  // the CLs and limits to meet
  fs::path ws_path_;
};

TEST_P(ReferenceCases, FitMatchesPeerByParameterName) {
  const nlohmann::json result = run({"fit"});
  const auto& peer = doc_["peer"]["bestfit"];
  const auto& names = doc_["parameter_names"];
  std::map<std::string, double> ours;
  for (std::size_t i = 0; i < result["parameter_names"].size(); ++i) {
    ours[result["parameter_names"][i].get<std::string>()] = result["bestfit"][i].get<double>();
  }
  ASSERT_EQ(ours.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = names[i];
    ASSERT_TRUE(ours.count(name)) << name;
    const double ref = peer[i];
    EXPECT_NEAR(ours[name], ref, 2e-4 * std::max(1.0, std::fabs(ref))) << name;
  }
  EXPECT_TRUE(result["converged"].get<bool>());
}

TEST_P(ReferenceCases, HypotestMatchesPeerClsAndBand) {
  const nlohmann::json result = run({"hypotest", "--mu", "1", "--expected-set"});
  const auto& peer = tests_["cls_qtilde_mu1"];
  expect_rel(result["cls"].get<double>(), peer["obs"].get<double>(), 2e-4, "observed CLs");
  // Both lists run from the smallest expected CLs (+2 sigma) upwards.
  for (std::size_t i = 0; i < 5; ++i) {
    expect_rel(result["expected_set"]["cls"][i].get<double>(), peer["exp"][i].get<double>(), 2e-4,
               "expected CLs " + std::to_string(i));
  }
}

TEST_P(ReferenceCases, ScanLimitsMatchPeer) {
  const nlohmann::json result = run({"upper-limit", "--scan-start", "0", "--scan-stop", "5", "--scan-points", "101"});
  const auto& peer = tests_["upper_limit_scan_0_5_101"];
  expect_rel(result["obs_limit"].get<double>(), peer["obs"].get<double>(), 2e-3, "observed limit");
  for (std::size_t i = 0; i < 5; ++i) {
    expect_rel(result["exp_limits"][i].get<double>(), peer["exp"][i].get<double>(), 2e-3,
               "expected limit " + std::to_string(i));
  }
}

// `viz cls` on the limit scan's grid: the limits as above and the grid
// point mu = 1 against `cls_q_mu1`, with the band in the same order. The free
// fits keep the POI within its bounds (mu >= 0), so where the peer's q (POI
// unbounded below) differs from its bounded q-tilde, as in 1bin_lumi whose
// best fit sits against the bound, `cls_qtilde_mu1` is the matching
// reference. `viz profile` gives the points of `scan` on the same grid.
TEST_P(ReferenceCases, ClsCurveLimitsAndPointAtOne) {
  const nlohmann::json curve = run({"viz", "cls", "--scan-start", "0", "--scan-stop", "5", "--scan-points", "101"});
  const nlohmann::json& limits = tests_["upper_limit_scan_0_5_101"];
  expect_rel(curve["obs_limit"].get<double>(), limits["obs"].get<double>(), 2e-3, "observed limit");
  for (std::size_t k = 0; k < 5; ++k) {
    expect_rel(curve["exp_limits"][k].get<double>(), limits["exp"][k].get<double>(), 2e-3,
               "expected limit " + std::to_string(k));
  }
  ASSERT_EQ(curve["mu_values"].size(), 101u);
  ASSERT_EQ(curve["mu_values"][20].get<double>(), 1.0);
  // At mu = 1 above mu_hat q and q-tilde agree; the global-minimum reference
  // gives q-tilde.
  const nlohmann::json& q_tilde = tests_["cls_qtilde_mu1"];
  const nlohmann::json& at_one =
      tests_.contains("cls_q_mu1") && tests_["cls_q_mu1"] == q_tilde ? tests_["cls_q_mu1"] : q_tilde;
  expect_rel(curve["cls_obs"][20].get<double>(), at_one["obs"].get<double>(), 2e-4, "observed CLs at 1");
  for (std::size_t k = 0; k < 5; ++k) {
    expect_rel(curve["cls_exp"][k][20].get<double>(), at_one["exp"][k].get<double>(), 2e-4,
               "expected CLs at 1, " + std::to_string(k));
    EXPECT_EQ(curve["points"][20]["expected"][k], curve["cls_exp"][k][20]);
  }
  EXPECT_EQ(curve["nsigma_order"], nlohmann::json::parse("[2, 1, 0, -1, -2]"));
  EXPECT_EQ(curve["alpha"], 0.05);
}

TEST_P(ReferenceCases, ProfileCurveEqualsScan) {
  const std::vector<std::string> grid = {"--start", "0", "--stop", "3", "--points", "13"};
  std::vector<std::string> profile_args = {"viz", "profile"};
  std::vector<std::string> scan_args = {"scan"};
  profile_args.insert(profile_args.end(), grid.begin(), grid.end());
  scan_args.insert(scan_args.end(), grid.begin(), grid.end());
  const nlohmann::json curve = run(profile_args);
  const nlohmann::json scan = run(scan_args);
  // The artifact's points are the scan's, without the scan's q_mu_tilde and
  // twice_delta_nll (the latter is the artifact's column of that name).
  ASSERT_EQ(curve["points"].size(), scan["points"].size());
  for (std::size_t i = 0; i < curve["points"].size(); ++i) {
    nlohmann::json point = scan["points"][i];
    EXPECT_EQ(point["twice_delta_nll"], curve["twice_delta_nll"][i]) << i;
    point.erase("q_mu_tilde");
    point.erase("twice_delta_nll");
    EXPECT_EQ(curve["points"][i], point) << i;
  }
  EXPECT_EQ(curve["mu_hat"], scan["mu_hat"]);
  EXPECT_EQ(curve["nll_hat"], scan["nll_hat"]);
  EXPECT_EQ(curve["poi_index"], scan["poi_index"]);
  const double nll_hat = curve["nll_hat"].get<double>();
  for (std::size_t i = 0; i < curve["points"].size(); ++i) {
    const nlohmann::json& p = curve["points"][i];
    EXPECT_EQ(curve["mu_values"][i], p["mu"]);
    EXPECT_EQ(curve["q_mu_values"][i], p["q_mu"]);
    EXPECT_EQ(curve["twice_delta_nll"][i].get<double>(), 2.0 * (p["nll_mu"].get<double>() - nll_hat));
  }
}

INSTANTIATE_TEST_SUITE_P(PyhfValidation, ReferenceCases,
                         ::testing::Values("1bin_lumi", "1bin_normsys", "1bin_shapesys", "2bin_2channel",
                                           "2bin_2channel_coupledhistosys", "2bin_2channel_couplednorm",
                                           "2bin_2channel_coupledshapefactor", "2bin_histosys"));

// A bin without an uncertainty has no parameter to fit (pyhf 0.7: a shapesys
// bin whose nominal or uncertainty is 0, a staterror bin of width 0): its
// gamma is held at 1. On a two-channel workspace the
// fit equals tools/reference/unmeasured_bins/numbers.json, pyhf's likelihood
// in numpy/scipy; the model with a free gamma under a unit-width term gives
// another signal strength (1.648 against 1.867).
TEST(UnmeasuredBins, AreHeldAtOneAsPyhfBuildsThem) {
  const fs::path dir = fs::path(TARVELIN_SOURCE_DIR) / "tools/reference/unmeasured_bins";
  std::ifstream numbers_file(dir / "numbers.json");
  const auto numbers = nlohmann::json::parse(numbers_file);
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "fit", "-i", (dir / "workspace.json").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto fit = nlohmann::json::parse(r.out);
  const auto& names = fit["parameter_names"];
  const auto& want = numbers["pyhf"]["bestfit"];
  const auto& held = numbers["pyhf"]["held"];
  ASSERT_EQ(names.size(), want.size()) << names.dump();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = names[i];
    const double got = fit["bestfit"][i].get<double>();
    ASSERT_TRUE(want.contains(name)) << name;
    if (std::find(held.begin(), held.end(), name) != held.end()) {
      EXPECT_EQ(got, 1.0) << name;
      EXPECT_EQ(fit["uncertainties"][i].get<double>(), 0.0) << name;
      continue;
    }
    expect_rel(got, want[name].get<double>(), 2e-5, name);
  }
  const double mu_unit_width = numbers["unit_width_gamma"]["bestfit"]["mu"].get<double>();
  EXPECT_GT(std::fabs(want["mu"].get<double>() - mu_unit_width), 0.2);
}

}  // namespace
