// Fits at the lowest minimum on likelihoods with a minimum on each side of a
// joint (a kink at alpha = 0 under NormSys code1 / HistoSys code0, or a
// smooth joint with a side each under the polynomial codes), through the
// built program. The reference numbers come from the multi-start search of
// tools/reference/joint_minima/histfactory_minima.py over the workspace's
// likelihood written from its definition:
//   - two_basins.json: a HistoSys whose up and down templates both raise the
//     background (one bin triplet, a signal, data above the background), a
//     minimum on each side of alpha = 0 in the free and in the held fits;
//   - one_sided_kink.json: a HistoSys kink whose lower side falls while the
//     gradient on the kink is the upper side's;
//   - two_branches.json: a NormSys (code1) whose up and down variations both
//     lower the background beside a signal with its normfactor and NormSys,
//     two branches of the held fits;
//   - ws_247_6x5x3 and ws_234_5x6x4 (reference minima): the free fit across
//     a kink, and the Asimov held fit at mu = 1.3922 (README there, and a
//     lower minimum beyond a kink: tools/reference/joint_minima/);
//   - ws_301_25x28x8 (the workspace at scale, 1,108 parameters, polynomial
//     codes): an asymmetric NormSys with a minimum on each side of its
//     nominal, the profile between them a few thousandths higher;
// and a fit whose minimum has two parameters on their upper bounds.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using qx::cli::testing::run_tarvelin;

const fs::path kJointFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/joint_minima";
const fs::path kMinimaDir = fs::path(TARVELIN_REFERENCE_DIR) / "minima";
const fs::path kScaleDir = fs::path(TARVELIN_REFERENCE_DIR) / "scale";

nlohmann::json run(const std::string& codes, std::vector<std::string> args, const fs::path& input) {
  std::vector<std::string> full{"--interp-defaults", codes};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back("--input");
  full.push_back(input.string());
  const auto r = run_tarvelin(full);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// The two basins under both code settings: the free fit, the discovery
// test, the test at mu = 1.5 and the limits at the lowest minima (the held
// fits at mu = 1.5 used to end in the other basin: CLs 0.2466 under the
// polynomial codes, limits 2.93 observed and 2.74 median; under the
// piecewise codes the free fit stopped at 19.4449 with Z = 0).
TEST(JointMinima, TwoBasinsAtTheLowestMinima) {
  const struct {
    const char* codes;
    double twice_nll, z, cls, observed, median;
  } cases[] = {
      {"root", 18.32170382, 0.99887177, 0.48297382, 3.514695, 2.528443},
      {"pyhf", 18.24478243, 0.99758509, 0.47960497, 3.498101, 2.515759},
  };
  const fs::path ws = kJointFixtures / "two_basins.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    const auto fit = run(c.codes, {"fit"}, ws);
    EXPECT_TRUE(fit["converged"].get<bool>());
    EXPECT_NEAR(fit["twice_nll"].get<double>(), c.twice_nll, 1e-6);
    EXPECT_NEAR(run(c.codes, {"significance"}, ws)["z_obs"].get<double>(), c.z, 1e-5);
    EXPECT_NEAR(run(c.codes, {"hypotest", "--mu", "1.5"}, ws)["cls"].get<double>(), c.cls, 1e-6);
    const auto limit = run(c.codes, {"upper-limit", "--expected"}, ws);
    EXPECT_NEAR(limit["obs_limit"].get<double>(), c.observed, 1e-3);
    EXPECT_NEAR(limit["exp_limits"][2].get<double>(), c.median, 1e-3);
  }
}

// one_sided_kink.json: the HistoSys up template equals the nominal, the
// down one raises the background. With alpha on its kink the gradient taken
// there is the upper side's (zero from the Poisson terms), while the lower
// side falls; the free fit used to stop there (twice-NLL 18.238354, Z 0.535)
// above the minimum at alpha = -0.102 (18.21507434, Z 0.55613274).
TEST(JointMinima, FreeFitLeavesAKinkWhoseOtherSideFalls) {
  const fs::path ws = kJointFixtures / "one_sided_kink.json";
  const auto fit = run("pyhf", {"fit"}, ws);
  EXPECT_TRUE(fit["converged"].get<bool>());
  EXPECT_NEAR(fit["twice_nll"].get<double>(), 18.21507434, 1e-7);
  EXPECT_NEAR(fit["bestfit"][1].get<double>(), -0.101817, 1e-4);
  EXPECT_NEAR(run("pyhf", {"significance"}, ws)["z_obs"].get<double>(), 0.55613274, 1e-5);
}

// Every held fit of a scan 0.02 apart on the lower branch (the scan used to
// take the upper one from mu = 0.34 on: q 2.702, 2.915, ... for 2.682,
// 2.891, ...), and the limits of bisection and of the CLs scan at the lower
// branch's (reference: observed 0.516505, expected 0.351872 .. 1.445479).
TEST(JointMinima, TwoBranchesScanAndLimits) {
  const fs::path ws = kJointFixtures / "two_branches.json";
  const auto scan = run("pyhf", {"scan", "--start", "0.3", "--stop", "0.8", "--points", "26"}, ws);
  const struct {
    std::size_t point;
    double q;
  } points[] = {{1, 2.47651095}, {2, 2.68178800}, {3, 2.89139717}, {10, 4.47088445}, {22, 7.56229655}, {25, 8.39705270}};
  for (const auto& p : points) {
    EXPECT_NEAR(scan["points"][p.point]["q_mu"].get<double>(), p.q, 1e-6) << "mu=" << scan["points"][p.point]["mu"];
  }
  const double expected[] = {0.351872, 0.481658, 0.690513, 1.009822, 1.445479};
  const auto bisection = run("pyhf", {"upper-limit", "--expected"}, ws);
  const auto grid = run("pyhf", {"upper-limit", "--scan-start", "0", "--scan-stop", "2", "--scan-points", "201"}, ws);
  for (const auto* doc : {&bisection, &grid}) {
    EXPECT_NEAR((*doc)["obs_limit"].get<double>(), 0.516505, 1e-3) << (*doc)["mode"];
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR((*doc)["exp_limits"][k].get<double>(), expected[k], 1e-3) << k;
  }
}

// The POI and lumi rest on their upper bounds (mu in [0, 2], lumi in
// [0.99, 1.01]) with the NLL still falling outwards: their gradient entries
// are dropped as at a lower bound, and the fit is converged at the bounded
// minimum (reference: twice-NLL 84.90383292, the NormSys at 3.791934).
TEST(JointMinima, PoiAndLumiOnTheirUpperBounds) {
  const fs::path ws = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/upper_bounds/poi_and_lumi_on_upper_bounds.json";
  for (const char* codes : {"pyhf", "root"}) {
    SCOPED_TRACE(codes);
    const auto fit = run(codes, {"fit"}, ws);
    EXPECT_TRUE(fit["converged"].get<bool>()) << fit["termination_reason"];
    EXPECT_EQ(fit["bestfit"][0].get<double>(), 2.0);
    EXPECT_EQ(fit["bestfit"][1].get<double>(), 1.01);
    EXPECT_NEAR(fit["bestfit"][2].get<double>(), 3.791934, 1e-5);
    EXPECT_NEAR(fit["twice_nll"].get<double>(), 84.90383292, 1e-7);
    EXPECT_LT(fit["final_grad_norm"].get<double>(), 1e-5);
    EXPECT_EQ(fit["n_active_bounds"].get<int>(), 2);
  }
}

class JointMinimaReference : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kMinimaDir / "ws_247_6x5x3.json")) FAIL() << "reference directory absent: " << kMinimaDir;
  }
};

// The free fit crosses the kink of alpha_shape_1 into the lower piece
// (README: 253.413594, where it used to stop at 254.309959), and CLs at
// mu = 1 follows it (0.169227 at the lowest minima).
TEST_F(JointMinimaReference, FreeFitAcrossAKink) {
  const fs::path ws = kMinimaDir / "ws_247_6x5x3.json";
  const auto fit = run("pyhf", {"fit"}, ws);
  EXPECT_TRUE(fit["converged"].get<bool>());
  EXPECT_LE(fit["twice_nll"].get<double>(), 253.413594 + 1e-6);
  EXPECT_NEAR(run("pyhf", {"hypotest", "--mu", "1"}, ws)["cls"].get<double>(), 0.169227, 1e-4);
}

// The Asimov held fit at its lowest minimum. The README's 1.100826 (where it
// used to be 1.106211) is the minimum with alpha_norm_1 at -0.0143; the
// positive side of that kink holds a lower one at +0.0517, reached with the
// other parameters moved too (independent likelihood:
// tools/reference/joint_minima/asimov_far_side.py, q_mu_A 1.098100).
TEST_F(JointMinimaReference, AsimovHeldFitAtTheLowestMinimum) {
  const auto test = run("pyhf", {"hypotest", "--mu", "1.3922"}, kMinimaDir / "ws_234_5x6x4.json");
  EXPECT_NEAR(test["q_mu_a"].get<double>(), 1.098100, 5e-5);
}

// The free fit, the fit held at mu = 0 (the scan's point there) and the
// test at mu = 1 at one minimum, the lower of the two sides of
// alpha_norm_5's nominal (2NLL 4244.793637 with alpha_norm_5 at -0.152; the
// other side's minimum at +0.250 is 4244.824423, where the free fit and
// the held fit from the initial values used to stop, and q_mu was measured
// from it: 11.797). The value at the program's point is the independent
// likelihood's (tools/reference/scale_minimum/), and its polish from there
// finds nothing lower.
TEST(JointMinima, ScaleWorkspaceFitsAtTheLowerSideOfANominal) {
  const fs::path ws = kScaleDir / "ws_301_25x28x8.json";
  ASSERT_TRUE(fs::exists(ws)) << "reference workspace absent: " << ws;
  constexpr double kLowest = 4244.793637;
  const auto fit = run("root", {"fit"}, ws);
  EXPECT_TRUE(fit["converged"].get<bool>());
  EXPECT_NEAR(fit["twice_nll"].get<double>(), kLowest, 2e-6);
  EXPECT_EQ(fit["bestfit"][0].get<double>(), 0.0);
  const auto scan = run("root", {"scan", "--start", "0", "--stop", "1", "--points", "2"}, ws);
  EXPECT_NEAR(2.0 * scan["nll_hat"].get<double>(), kLowest, 2e-6);
  EXPECT_NEAR(2.0 * scan["points"][0]["nll_mu"].get<double>(), kLowest, 2e-6);
  const double held_at_1 = 2.0 * scan["points"][1]["nll_mu"].get<double>();
  const auto test = run("root", {"hypotest", "--mu", "1"}, ws);
  EXPECT_NEAR(test["q_mu"].get<double>(), held_at_1 - kLowest, 1e-5);
  EXPECT_NEAR(test["q_mu"].get<double>(), 11.827955, 1e-5);
}

}  // namespace
