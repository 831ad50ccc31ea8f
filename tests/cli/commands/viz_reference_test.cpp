// `viz cls` and `viz profile` through the built program against the pyhf
// validation references (../shared/reference/pyhf-validation: pyhf 0.7.6,
// NormSys code1 / HistoSys code0, so --interp-defaults pyhf):
// - the observed and expected limits of a 101-point CLs scan of mu in
//   [0, 5] against `peer.upper_limit_scan_0_5_101` (2e-3 relative), and the
//   grid point mu = 1 against `peer.cls_q_mu1` (2e-4 relative). Both lists
//   run from the smallest expected CLs (nsigma +2 in the artifact's order)
//   upwards, so they are compared entry by entry. The free fits keep the POI
//   within its bounds (mu >= 0), so where the peer's q (POI unbounded below)
//   differs from its bounded q-tilde, as in 1bin_lumi whose best fit sits
//   against the bound, `peer.cls_qtilde_mu1` is the matching reference;
// - the profile curve equal to `scan` on the same grid.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;

const fs::path kReferenceDir = fs::path(TARVELIN_REFERENCE_DIR) / "pyhf-validation";

// The fit with mu held at 1 has two local minima in this workspace (see the
// binned reference tests); its test statistics are not compared.
bool has_two_conditional_minima(const std::string& name) { return name == "2bin_2channel_coupledhistosys"; }

void expect_rel(double actual, double expected, double rel, const std::string& what) {
  EXPECT_LE(std::fabs(actual - expected), rel * std::max(std::fabs(expected), 1e-300))
      << what << ": " << actual << " vs reference " << expected;
}

class VizReference : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!fs::exists(kReferenceDir)) GTEST_SKIP() << "reference directory absent: " << kReferenceDir;
    std::ifstream in(kReferenceDir / (GetParam() + ".json"));
    doc_ = json::parse(in);
    ws_ = fs::temp_directory_path() / ("tarvelin_vizref_" + GetParam() + "_" + std::to_string(::getpid()) + ".json");
    std::ofstream(ws_) << doc_["workspace"].dump();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(ws_, ec);
  }
  json run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--interp-defaults", "pyhf"});
    args.insert(args.end(), {"--input", ws_.string()});
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
  json doc_;
  fs::path ws_;
};

TEST_P(VizReference, ClsCurveLimitsAndPointAtOne) {
  if (has_two_conditional_minima(GetParam())) GTEST_SKIP() << "two local minima of the conditional fit";
  const json curve = run({"viz", "cls", "--scan-start", "0", "--scan-stop", "5", "--scan-points", "101"});
  const json& limits = doc_["peer"]["upper_limit_scan_0_5_101"];
  expect_rel(curve["obs_limit"].get<double>(), limits["obs"].get<double>(), 2e-3, "observed limit");
  for (std::size_t k = 0; k < 5; ++k) {
    expect_rel(curve["exp_limits"][k].get<double>(), limits["exp"][k].get<double>(), 2e-3,
               "expected limit " + std::to_string(k));
  }
  ASSERT_EQ(curve["mu_values"].size(), 101u);
  ASSERT_EQ(curve["mu_values"][20].get<double>(), 1.0);
  const json& q = doc_["peer"]["cls_q_mu1"];
  const json& q_tilde = doc_["peer"]["cls_qtilde_mu1"];
  const json& at_one = q == q_tilde ? q : q_tilde;
  expect_rel(curve["cls_obs"][20].get<double>(), at_one["obs"].get<double>(), 2e-4, "observed CLs at 1");
  for (std::size_t k = 0; k < 5; ++k) {
    expect_rel(curve["cls_exp"][k][20].get<double>(), at_one["exp"][k].get<double>(), 2e-4,
               "expected CLs at 1, " + std::to_string(k));
    EXPECT_EQ(curve["points"][20]["expected"][k], curve["cls_exp"][k][20]);
  }
  EXPECT_EQ(curve["nsigma_order"], json::parse("[2, 1, 0, -1, -2]"));
  EXPECT_EQ(curve["alpha"], 0.05);
}

TEST_P(VizReference, ProfileCurveEqualsScan) {
  const std::vector<std::string> grid = {"--start", "0", "--stop", "3", "--points", "13"};
  std::vector<std::string> profile_args = {"viz", "profile"};
  std::vector<std::string> scan_args = {"scan"};
  profile_args.insert(profile_args.end(), grid.begin(), grid.end());
  scan_args.insert(scan_args.end(), grid.begin(), grid.end());
  const json curve = run(profile_args);
  const json scan = run(scan_args);
  EXPECT_EQ(curve["points"], scan["points"]);
  EXPECT_EQ(curve["mu_hat"], scan["mu_hat"]);
  EXPECT_EQ(curve["nll_hat"], scan["nll_hat"]);
  EXPECT_EQ(curve["poi_index"], scan["poi_index"]);
  const double nll_hat = curve["nll_hat"].get<double>();
  for (std::size_t i = 0; i < curve["points"].size(); ++i) {
    const json& p = curve["points"][i];
    EXPECT_EQ(curve["mu_values"][i], p["mu"]);
    EXPECT_EQ(curve["q_mu_values"][i], p["q_mu"]);
    EXPECT_EQ(curve["twice_delta_nll"][i].get<double>(), 2.0 * (p["nll_mu"].get<double>() - nll_hat));
  }
}

INSTANTIATE_TEST_SUITE_P(PyhfValidation, VizReference,
                         ::testing::Values("1bin_lumi", "1bin_normsys", "1bin_shapesys", "2bin_2channel",
                                           "2bin_2channel_coupledhistosys", "2bin_2channel_couplednorm",
                                           "2bin_2channel_coupledshapefactor", "2bin_histosys"));

}  // namespace
