// A limit found by bisection is where `hypotest` at that mu crosses alpha,
// through the built program: on multi-channel workspaces with joints, the
// test at one mu must not depend on the tests the bisection made before it.
//   - kinked_channels.json: five channels of three backgrounds with
//     asymmetric NormSys (a kink at 0 under code1) and free normalisations;
//     its observed held fits near mu = 0.942 have a minimum on each side of a
//     kink. The bisection used to reach the lower one from the held minimum of
//     a neighbouring mu while `hypotest` stopped at the upper one (CLs 0.04992
//     at the limit 0.942068 under --interp-defaults pyhf);
//   - kinked_ladder.json: six channels whose HistoSys up and down templates
//     both lie above the nominal (a V at 0 under code0).
// Both fixtures come from tools/reference/limits/.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../scratch_dir.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;

const fs::path kLimitFixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/limits";

std::string exact_text(double x) {
  std::ostringstream out;
  out.precision(17);
  out << x;
  return out.str();
}

json run_limit_command(const std::string& codes, std::vector<std::string> args) {
  std::vector<std::string> full{"--interp-defaults", codes};
  full.insert(full.end(), args.begin(), args.end());
  const auto r = run_tarvelin(full);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? json::parse(r.out) : json::object();
}

// Bisection to rtol 1e-6, then `hypotest` 1e-4 (relative) either side of
// every limit: the observed CLs, or the expected band's entry of that limit,
// is at least alpha below the limit and at most alpha above it.
TEST(LimitConsistency, BisectionLimitsAreWhereHypotestCrossesAlpha) {
  for (const char* fixture : {"kinked_channels.json", "kinked_ladder.json"}) {
    for (const char* codes : {"pyhf", "root"}) {
      SCOPED_TRACE(std::string(fixture) + " " + codes);
      const std::string ws = (kLimitFixtures / fixture).string();
      const json limits = run_limit_command(codes, {"upper-limit", "-i", ws, "--expected", "--rtol", "1e-6"});
      ASSERT_TRUE(limits.contains("obs_limit"));
      std::vector<double> found{limits["obs_limit"].get<double>()};
      for (const auto& l : limits["exp_limits"]) found.push_back(l.get<double>());
      for (std::size_t k = 0; k < found.size(); ++k) {
        const double limit = found[k];
        auto cls_at = [&](double mu) {
          const json t = run_limit_command(codes, {"hypotest", "-i", ws, "--mu", exact_text(mu), "--expected-set"});
          return k == 0 ? t["cls"].get<double>() : t["expected_set"]["cls"][k - 1].get<double>();
        };
        const double below = cls_at(limit * (1.0 - 1e-4));
        const double above = cls_at(limit * (1.0 + 1e-4));
        EXPECT_GE(below, 0.05) << (k == 0 ? "observed" : "expected entry " + std::to_string(k - 1)) << " at " << limit;
        EXPECT_LE(above, 0.05) << (k == 0 ? "observed" : "expected entry " + std::to_string(k - 1)) << " at " << limit;
      }
    }
  }
}

// One mu, one CLs, whatever the command: each limit of the bisection
// (rtol 1e-7) is where the lone `hypotest` gives CLs 0.05 there (to 1e-6:
// the bisection's own CLs at its limit is 0.05 to the width of its bracket),
// a scan over a grid of five points around the limits in `upper-limit`'s
// scan mode interpolates the lone tests' CLs at those points, and
// `mass-scan` over a folder that holds the workspace finds the bisection's
// limits (the same root finding, over the same range as its first bracket). Each test of
// a limit search or a scan searches from the starts the lone test has (the
// model's initial values, the free fit's point, the fit at mu = 0) besides
// the minima of the mu the command computed before it. Fixtures: the two
// above, the reference minima3/ws_101 (three channels, several minima
// near its limit) and kinked-limit-interval/ladder139 (139 parameters, a
// NormSys ladder on kinks). On ladder139 the bisection's held fits near its
// limit reached, from the minima of the mu before them, a minimum 0.013
// (in NLL) below the lone test's: there the search of the far side of the
// kink of sys_09 (at -0.04) was judged after a trial of five iterations,
// still above the lone test's minimum and falling towards a lower one; the
// limit 1.15471 had CLs 0.04926 by `hypotest`. A trial still falling by
// more than it is above is now run on
// (tools/reference/limits/ladder139_branches.py has both minima).
TEST(LimitConsistency, OneMuGivesOneClsWhateverTheCommand) {
  const fs::path reference(TARVELIN_REFERENCE_DIR);
  const fs::path workspaces[] = {kLimitFixtures / "kinked_ladder.json", kLimitFixtures / "kinked_channels.json",
                                 reference / "minima3" / "ws_101.json",
                                 reference / "kinked-limit-interval" / "ladder139.json"};
  const qx::cli::testing::ScratchDir dir("one_mu_one_cls");
  for (const fs::path& ws : workspaces) {
    SCOPED_TRACE(ws.filename().string());
    ASSERT_TRUE(fs::exists(ws)) << "reference absent: " << ws;
    // The lone test's observed CLs at mu, then its band.
    const auto cls_at = [&](double mu) {
      const json t =
          run_limit_command("pyhf", {"hypotest", "-i", ws.string(), "--mu", exact_text(mu), "--expected-set"});
      std::vector<double> out{t["cls"].get<double>()};
      for (const auto& c : t["expected_set"]["cls"]) out.push_back(c.get<double>());
      return out;
    };
    const json limits = run_limit_command("pyhf", {"upper-limit", "-i", ws.string(), "--expected", "--rtol", "1e-7"});
    ASSERT_TRUE(limits.contains("exp_limits"));
    std::vector<double> found{limits["obs_limit"].get<double>()};
    for (const auto& l : limits["exp_limits"]) found.push_back(l.get<double>());
    for (std::size_t k = 0; k < found.size(); ++k) {
      EXPECT_NEAR(cls_at(found[k])[k], 0.05, 1e-6) << "limit " << k << " at " << found[k];
    }

    const double start = 0.8 * *std::min_element(found.begin(), found.end());
    const double stop = 1.2 * *std::max_element(found.begin(), found.end());
    const std::size_t points = 5;
    std::vector<double> grid;  // as the commands lay it out
    std::vector<std::vector<double>> lone;
    for (std::size_t i = 0; i < points; ++i) {
      grid.push_back(start + static_cast<double>(i) * ((stop - start) / static_cast<double>(points - 1)));
      lone.push_back(cls_at(grid.back()));
    }
    const std::vector<std::string> range{"--scan-start", exact_text(start), "--scan-stop", exact_text(stop),
                                         "--scan-points", std::to_string(points)};
    std::vector<std::string> scan_args{"upper-limit", "-i", ws.string()};
    scan_args.insert(scan_args.end(), range.begin(), range.end());
    const json scan = run_limit_command("pyhf", scan_args);
    const fs::path folder = dir.root() / ws.stem();
    fs::create_directories(folder);
    fs::copy_file(ws, folder / ws.filename());
    const std::vector<std::string> mass_args{"mass-scan",    "--workspaces-dir", folder.string(), "--scan-start",
                                             exact_text(start), "--scan-stop",    exact_text(stop),  "--rtol",
                                             "1e-7"};
    const json masses = run_limit_command("pyhf", mass_args);
    ASSERT_TRUE(scan.contains("exp_limits") && masses.contains("mass_points"));
    const json& point = masses["mass_points"][0];
    for (std::size_t k = 0; k < found.size(); ++k) {
      SCOPED_TRACE(k == 0 ? std::string("observed") : "expected entry " + std::to_string(k - 1));
      // The first grid segment over which the lone tests' CLs falls through
      // 0.05, and the straight line's crossing there.
      std::size_t i = 0;
      while (i + 2 < points && !(lone[i][k] >= 0.05 && lone[i + 1][k] <= 0.05)) ++i;
      const double crossing = grid[i] + (grid[i + 1] - grid[i]) * (0.05 - lone[i][k]) / (lone[i + 1][k] - lone[i][k]);
      const json& scan_limit = k == 0 ? scan["obs_limit"] : scan["exp_limits"][k - 1];
      const json& mass_limit = k == 0 ? point["obs_limit"] : point["exp_limits"][k - 1];
      EXPECT_NEAR(scan_limit.get<double>(), crossing, 1e-9 * stop);
      EXPECT_NEAR(mass_limit.get<double>(), found[k], 4e-7 * std::max(found[k], 1.0));
    }
  }
}

// ladder139 under --interp-defaults pyhf at mu = 1.1547126926926188 (where
// the bisection tested): the lone test's held fit reaches the lower of the
// two minima of tools/reference/limits/ladder139_branches.py (their NLL on
// the likelihood of histfactory_minima.py), 0.013 below the one it stopped
// at before. Its NLL is q_mu / 2 above the free fit's.
TEST(LimitConsistency, LadderHeldFitReachesTheLowerOfItsTwoMinima) {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tools/reference/limits/ladder139_branches.json");
  const json ref = json::parse(in);
  const std::string ws = (fs::path(TARVELIN_REFERENCE_DIR) / "kinked-limit-interval" / "ladder139.json").string();
  ASSERT_TRUE(fs::exists(ws)) << "reference absent: " << ws;
  const json fit = run_limit_command("pyhf", {"fit", "-i", ws});
  const json test =
      run_limit_command("pyhf", {"hypotest", "-i", ws, "--mu", exact_text(ref["mu"].get<double>())});
  ASSERT_TRUE(fit.contains("nll") && test.contains("q_mu"));
  const double held = fit["nll"].get<double>() + 0.5 * test["q_mu"].get<double>();
  EXPECT_NEAR(held, ref["neighbour"]["nll_searched_again"].get<double>(), 1e-6);
  EXPECT_GT(ref["difference"].get<double>(), 0.01);
}

// The lowest twice_nll of each case in kinked_channels_minima.txt (printed
// by tools/reference/kinked_scale/kinked_minima.py), by the case's name
// ("free", "mu=0.9", ...).
std::map<std::string, double> lowest_minima() {
  std::ifstream in(fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/golden/limits/kinked_channels_minima.txt");
  std::map<std::string, double> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("lowest (")) continue;
    const std::size_t close = line.find(')');
    const std::size_t value = line.find("twice_nll=");
    out[line.substr(8, close - 8)] = std::stod(line.substr(value + 10));
  }
  return out;
}

// kinked_channels.json under --interp-defaults pyhf: the free search from
// the model's initial values ends in a minimum 0.0033 above the lowest
// (twice the NLL), with mu on its bound 0, where the fit held at 0 reaches
// the lowest. `fit` reported the higher one, and a scan over a grid that
// does not hold 0 measured its q_mu against it (5.03117 where the lone
// hypotest gives 5.03442 at mu = 0.94165); both now check the held fit at
// the bound, so that `fit` ends at the lowest minimum, the scan measures
// from it whatever the grid, and each mu's q_mu is the lone test's under
// both settings.
TEST(LimitConsistency, FitAndScanReachTheLowestFreeMinimumWithThePoiOnItsBound) {
  const std::map<std::string, double> lowest = lowest_minima();
  ASSERT_EQ(lowest.size(), 3u);
  const std::string ws = (kLimitFixtures / "kinked_channels.json").string();
  for (const char* codes : {"pyhf", "root"}) {
    SCOPED_TRACE(codes);
    const json scan = run_limit_command(codes, {"scan", "-i", ws, "--start", "0.9", "--stop", "1.5", "--points", "2"});
    ASSERT_EQ(scan["points"].size(), 2u);
    EXPECT_EQ(scan["mu_hat"], 0.0);
    const json fit = run_limit_command(codes, {"fit", "-i", ws});
    EXPECT_EQ(fit["converged"], true);
    EXPECT_EQ(fit["bestfit"][0], 0.0);
    EXPECT_NEAR(fit["nll"].get<double>(), scan["nll_hat"].get<double>(), 1e-9);
    if (std::string(codes) == "pyhf") EXPECT_NEAR(fit["twice_nll"].get<double>(), lowest.at("free"), 1e-6);
    const char* cases[] = {"mu=0.9", "mu=1.5"};
    for (std::size_t k = 0; k < 2; ++k) {
      const json& point = scan["points"][k];
      const double mu = point["mu"].get<double>();
      EXPECT_EQ(point["converged"], true) << mu;
      const json lone = run_limit_command(codes, {"hypotest", "-i", ws, "--mu", exact_text(mu)});
      EXPECT_NEAR(point["q_mu_tilde"].get<double>(), lone["q_mu"].get<double>(), 1e-6) << mu;
      if (std::string(codes) != "pyhf") continue;
      const double peer = lowest.at(cases[k]) - lowest.at("free");
      EXPECT_NEAR(point["q_mu_tilde"].get<double>(), peer, 1e-6) << mu;
      EXPECT_NEAR(point["twice_delta_nll"].get<double>(), peer, 1e-6) << mu;
    }
  }
}

}  // namespace
