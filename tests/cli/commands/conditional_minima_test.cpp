// Conditional fits (the parameter of interest held) at their lowest minimum,
// through the built program, on workspaces whose piecewise interpolations
// (NormSys code1, HistoSys code0: kinks at alpha = 0) give the held fit a
// local minimum on each side of a kink:
//   - 2bin_2channel_coupledhistosys (reference pyhf-validation): the exact
//     conditional minima from tools/reference/conditional_minima/
//     coupledhistosys_profile.py (each side of the kink minimised on its own
//     with scipy); scan mode, bisection and `hypotest` agree on the limit;
//     under the default interpolation, a free fit that stopped above a held
//     one is searched again before the statistics are formed, and the free
//     fit itself looks across alpha = 0 (a minimum on each side there too);
//   - a code4 NormSys with hi and lo on one side of 1: its free fit at the
//     lower of its two minima (code4_normsys_two_minima.py);
//   - ws_22_10x20x6 (reference pyhf-synthetic): the discovery test against
//     pyhf 0.7.6 (q0 1.970, Z 1.404, code1/code0);
// and the warning `scan` prints for a point whose fit did not converge.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

const fs::path kMinimaReferenceDir = fs::path(TARVELIN_REFERENCE_DIR);

class ConditionalMinima : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kMinimaReferenceDir / "pyhf-validation")) FAIL() << "reference directory absent: " << kMinimaReferenceDir;
    std::ifstream in(kMinimaReferenceDir / "pyhf-validation" / "2bin_2channel_coupledhistosys.json");
    coupled_ = fs::temp_directory_path() / ("tarvelin_coupled_" + std::to_string(::getpid()) + ".json");
    std::ofstream(coupled_) << nlohmann::json::parse(in)["workspace"].dump();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(coupled_, ec);
  }
  static nlohmann::json run(std::vector<std::string> args, const fs::path& input) {
    std::vector<std::string> full{"--interp-defaults", "pyhf"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("--input");
    full.push_back(input.string());
    const auto r = run_tarvelin(full);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  fs::path coupled_;
};

// Every held fit of the scan sits at the lower of its two minima, whichever
// side of the kink its start lies on (tools/reference/conditional_minima:
// mu = 1 lower 15.435868482630 at a = -0.359, upper 15.687563413339; mu =
// 1.75 lower 17.542476741831, upper 20.682405171838).
TEST_F(ConditionalMinima, ScanPointsAtTheLowerMinimum) {
  const auto scan = run({"scan", "--start", "0", "--stop", "1.75", "--points", "8"}, coupled_);
  const struct {
    std::size_t point;
    double nll;
  } cases[] = {{4, 15.435868482630}, {7, 17.542476741831}};
  for (const auto& c : cases) {
    const auto& p = scan["points"][c.point];
    EXPECT_TRUE(p["converged"].get<bool>()) << c.point;
    EXPECT_NEAR(p["nll_mu"].get<double>(), c.nll, 1e-8) << "mu=" << p["mu"];
  }
}

// Scan mode and bisection read the same CLs curve: the observed limits agree
// to 1e-3 and `hypotest` at that limit gives CLs = alpha; `viz cls` draws
// the points `hypotest` gives and reports the same limit.
TEST_F(ConditionalMinima, ScanAndBisectionLimitsAgree) {
  const auto scan = run({"upper-limit", "--scan-start", "0", "--scan-stop", "5", "--scan-points", "101"}, coupled_);
  const auto bisection = run({"upper-limit", "--expected"}, coupled_);
  const double limit = bisection["obs_limit"].get<double>();
  EXPECT_NEAR(scan["obs_limit"].get<double>(), limit, 1e-3);
  // The expected limits differ only by the linear interpolation of the
  // 0.05-wide grid.
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_NEAR(scan["exp_limits"][k].get<double>(), bisection["exp_limits"][k].get<double>(), 2e-3) << k;
  }
  const auto at_limit = run({"hypotest", "--mu", std::to_string(limit)}, coupled_);
  EXPECT_NEAR(at_limit["cls"].get<double>(), 0.05, 1e-4);

  const auto curve = run({"viz", "cls", "--scan-start", "0", "--scan-stop", "5", "--scan-points", "101"}, coupled_);
  EXPECT_EQ(curve["obs_limit"], scan["obs_limit"]);
  ASSERT_EQ(curve["mu_values"][20].get<double>(), 1.0);
  const auto at_one = run({"hypotest", "--mu", "1"}, coupled_);
  EXPECT_EQ(curve["cls_obs"][20], at_one["cls"]);
}

// The Asimov data of the discovery test are built at the lower conditional
// minimum for mu = 1, and q0 on them comes from the lower minima of its two
// fits (reference value 4.3057779699).
TEST_F(ConditionalMinima, DiscoveryAsimovAtTheLowerMinimum) {
  const auto r = run({"significance"}, coupled_);
  EXPECT_NEAR(r["q0_asimov"].get<double>(), 4.3057779699, 1e-5);
}

// Under the default (smooth) interpolation the same workspace has two free
// minima, and a search from the model's start that stays on its side of
// alpha = 0 ends in the upper one (15.400178); the statistics are measured
// against the lower one (reference: free minimum 14.665565768441, q_mu(0.5)
// 0.0430537352), not clipped at 0.
TEST_F(ConditionalMinima, FreeMinimumBelowTheFirstFreeFitIsTheReference) {
  const auto scan = run_tarvelin({"scan", "--start", "0", "--stop", "1", "--points", "5", "-i", coupled_.string()});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  const auto doc = nlohmann::json::parse(scan.out);
  EXPECT_NEAR(doc["nll_hat"].get<double>(), 14.665565768441, 1e-8);
  EXPECT_NEAR(doc["mu_hat"].get<double>(), 0.42706695, 1e-5);
  EXPECT_NEAR(doc["points"][2]["q_mu"].get<double>(), 0.0430537352, 1e-7);
  const auto test = run_tarvelin({"hypotest", "--mu", "0.5", "-i", coupled_.string()});
  ASSERT_EQ(test.exit_code, 0) << test.err;
  EXPECT_NEAR(nlohmann::json::parse(test.out)["q_mu"].get<double>(), 0.0430537352, 1e-7);
}

// The smooth codes can give the NLL a minimum on each side of alpha = 0 too:
// the free fit itself reaches the lower one, reports it as converged, and
// hypotest, upper-limit and significance measure q against it (reference
// coupledhistosys_profile.py part 4: q_mu(1) 1.9146050507, CLs(1)
// 0.1140434213, observed limit 1.31939039 (the bisection's rtol is 1e-4),
// q0 1.6426687260).
TEST_F(ConditionalMinima, StatisticsUnderTheSmoothCodesUseTheLowerFreeMinimum) {
  const auto test = run_tarvelin({"hypotest", "--mu", "1", "-i", coupled_.string()});
  ASSERT_EQ(test.exit_code, 0) << test.err;
  const auto doc = nlohmann::json::parse(test.out);
  EXPECT_NEAR(doc["mu_hat"].get<double>(), 0.42706695, 1e-5);
  EXPECT_NEAR(doc["q_mu"].get<double>(), 1.9146050507, 1e-7);
  EXPECT_NEAR(doc["cls"].get<double>(), 0.1140434213, 1e-7);
  const auto limit = run_tarvelin({"upper-limit", "-i", coupled_.string()});
  ASSERT_EQ(limit.exit_code, 0) << limit.err;
  EXPECT_NEAR(nlohmann::json::parse(limit.out)["obs_limit"].get<double>(), 1.31939039, 2e-4);
  const auto discovery = run_tarvelin({"significance", "-i", coupled_.string()});
  ASSERT_EQ(discovery.exit_code, 0) << discovery.err;
  EXPECT_NEAR(nlohmann::json::parse(discovery.out)["q0"].get<double>(), 1.6426687260, 1e-7);
}

// A two-channel workspace whose one NormSys has hi and lo on one side of 1
// in both channels: under code4 the yields rise on both sides of alpha = 0.
constexpr const char* kCode4TwoSided = R"({"channels": [
    {"name": "cr", "samples": [{"name": "bkg", "data": [100.0], "modifiers": [
      {"name": "ns", "type": "normsys", "data": {"hi": 1.16, "lo": 1.15}}]}]},
    {"name": "sr", "samples": [
      {"name": "sig", "data": [10.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [100.0], "modifiers": [
        {"name": "ns", "type": "normsys", "data": {"hi": 1.09, "lo": 1.11}}]}]}],
  "observations": [{"name": "cr", "data": [115.0]}, {"name": "sr", "data": [130.0]}],
  "measurements": [{"name": "m", "config": {"poi": "mu", "parameters": []}}], "version": "1.0.0"})";

// Under the default interpolation (HistoSys code4p, NormSys code4) the NLL
// is smooth at alpha = 0, yet with asymmetric variations it holds a minimum
// on each side; the search from the model's start slides into the upper one
// and the free fit must not stop there as converged. References: the
// coupledhistosys_profile.py part 3 (upper minimum 15.400178 at a = -0.303),
// code4_normsys_two_minima.py (upper 7.927933494 at a = -0.747).
TEST_F(ConditionalMinima, FreeFitReachesTheLowerMinimumUnderTheSmoothCodes) {
  const fs::path code4 = fs::temp_directory_path() / ("tarvelin_code4_" + std::to_string(::getpid()) + ".json");
  std::ofstream(code4) << kCode4TwoSided;
  const struct {
    fs::path input;
    double nll, mu, alpha;
  } cases[] = {{coupled_, 14.665565768441, 0.42706695, 0.41406227},
               {code4, 7.901164241824, 2.37942346, 0.72913056}};
  for (const auto& c : cases) {
    const auto r = run_tarvelin({"fit", "-i", c.input.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_TRUE(doc["converged"].get<bool>()) << c.input;
    EXPECT_NEAR(doc["nll"].get<double>(), c.nll, 1e-6) << c.input;
    EXPECT_NEAR(doc["bestfit"][0].get<double>(), c.mu, 1e-4) << c.input;
    EXPECT_NEAR(doc["bestfit"][1].get<double>(), c.alpha, 1e-4) << c.input;
  }
  fs::remove(code4);
}

// pyhf 0.7.6 with NormSys code1 / HistoSys code0 on ws_22_10x20x6: q0 1.970,
// Z 1.404. The fit with mu = 0 has several minima; the one a gradient search
// from the model's start ends in lies beside a kink, 0.4 above the lower one
// across it.
TEST(ConditionalMinimaSynthetic, SignificanceMatchesPeer) {
  const fs::path ws = kMinimaReferenceDir / "pyhf-synthetic" / "ws_22_10x20x6.json";
  if (!fs::exists(ws)) FAIL() << "reference absent: " << ws;
  const auto r = run_tarvelin({"--interp-defaults", "pyhf", "significance", "-i", ws.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_NEAR(doc["q0"].get<double>(), 1.970, 1e-3);
  EXPECT_NEAR(doc["z_obs"].get<double>(), 1.404, 1e-3);
}

// A point whose fit did not converge is named on standard error (the result
// keeps its "converged": false): here the expected count overflows at the
// upper grid end (within the POI's bounds, which reach that far).
TEST(ScanWarnings, NonConvergedPointsAreNamedOnStderr) {
  const fs::path ws = fs::temp_directory_path() / ("tarvelin_scan_warn_" + std::to_string(::getpid()) + ".json");
  std::ofstream(ws) << R"({"channels": [{"name": "sr", "samples": [
      {"name": "sig", "data": [10.0, 20.0], "modifiers": [{"name": "mu", "type": "normfactor", "data": null}]},
      {"name": "bkg", "data": [50.0, 40.0], "modifiers": []}]}],
    "observations": [{"name": "sr", "data": [55.0, 48.0]}],
    "measurements": [{"name": "meas", "config": {"poi": "mu",
      "parameters": [{"name": "mu", "bounds": [[0.0, 1e308]]}]}}], "version": "1.0.0"})";
  const auto r = run_tarvelin({"scan", "-i", ws.string(), "--start", "0", "--stop", "1e308", "--points", "3"});
  fs::remove(ws);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doc["points"][0]["converged"].get<bool>());
  EXPECT_FALSE(doc["points"][2]["converged"].get<bool>());
  std::size_t warnings = 0;
  for (std::size_t at = r.err.find("did not converge at mu="); at != std::string::npos;
       at = r.err.find("did not converge at mu=", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << r.err;
  EXPECT_EQ(r.err.find("did not converge at mu=0 "), std::string::npos) << r.err;
}

}  // namespace
