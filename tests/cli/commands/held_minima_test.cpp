// One mu, one q_mu: on minima3/ws_101 (reference minima3; three channels
// under --interp-defaults pyhf whose held fits near mu = 2.5 have a minimum
// on each side of several kinks, and a search from pyhf's start reaches a
// local one at most mu), the held fit of every command reaches the global
// profile of ws_101_global.json (pyhf 0.7.6's likelihood searched from many
// starts): `hypotest` at each mu, `scan` over grids that put the point among
// different neighbours, and the limit searches (mass-scan's too),
// whose limit is where the global CLs crosses 0.05 (2.5407). On the Asimov
// data the lone test's held fit reaches the Asimov profile of
// tools/reference/asimov_profile (the same likelihood written from the model's definition, searched from every sign
// pattern of the kinked parameters, random starts and the neighbours'
// minima), and the expected limits are where that test's expected CLs
// crosses 0.05.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;

const fs::path kMinima3 = fs::path(TARVELIN_REFERENCE_DIR) / "minima3";
const fs::path kAsimovProfile = fs::path(TARVELIN_SOURCE_DIR) / "tools" / "reference" / "asimov_profile";

json read_json(const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  return in ? json::parse(in) : json::object();
}

std::string text_of(double v) {
  std::ostringstream text;
  text.precision(17);
  text << v;
  return text.str();
}

// The expected CLs of band entry i (n = +2, +1, 0, -1, -2) at q_mu_A:
// (1 - Phi(sqrt(q_mu_A) + n)) / (1 - Phi(n)).
double expected_cls(double q_mu_a, std::size_t i) {
  const double n = 2.0 - static_cast<double>(i);
  const auto sf = [](double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); };
  return sf(std::sqrt(q_mu_a) + n) / sf(n);
}

class HeldMinima : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kMinima3 / "ws_101.json")) FAIL() << "reference absent: " << kMinima3;
    std::ifstream in(kMinima3 / "ws_101_global.json");
    const json global = json::parse(in);
    for (const auto& [mu, q] : global["q_mu_global"].items()) global_[std::stod(mu)] = q.get<double>();
    limit_ = global["observed_limit_global_crossing"];
  }
  static json run(std::vector<std::string> args) {
    std::vector<std::string> full{"--interp-defaults", "pyhf"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"-i", (kMinima3 / "ws_101.json").string()});
    const auto r = run_tarvelin(full);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? json::parse(r.out) : json::object();
  }
  // The global q_mu at mu, when the reference has it (to 1e-9).
  const double* global_at(double mu) const {
    const auto it = global_.lower_bound(mu - 1e-9);
    return it != global_.end() && std::fabs(it->first - mu) < 1e-9 ? &it->second : nullptr;
  }
  std::map<double, double> global_;
  double limit_ = 0.0;
};

TEST_F(HeldMinima, HypotestAtEveryMuReachesTheGlobalProfile) {
  ASSERT_EQ(global_.size(), 11u);
  for (const auto& [mu, q] : global_) {
    const json t = run({"hypotest", "--mu", text_of(mu)});
    EXPECT_NEAR(t["q_mu"].get<double>(), q, 1e-3) << "mu=" << mu;
  }
}

TEST_F(HeldMinima, ScanReachesTheGlobalProfileWhateverTheGrid) {
  const struct {
    const char *start, *stop, *points;
  } grids[] = {{"2.40", "2.60", "11"}, {"2.52", "2.56", "3"}, {"0", "3", "31"}, {"2.5", "2.6", "2"}};
  for (const auto& g : grids) {
    const json s = run({"scan", "--start", g.start, "--stop", g.stop, "--points", g.points});
    std::size_t compared = 0;
    for (const auto& p : s["points"]) {
      const double* q = global_at(p["mu"].get<double>());
      if (!q) continue;
      ++compared;
      EXPECT_NEAR(p["q_mu"].get<double>(), *q, 1e-3) << "grid [" << g.start << ", " << g.stop << "] x " << g.points
                                                     << " at mu=" << p["mu"];
    }
    EXPECT_GE(compared, 2u) << g.start << " " << g.points;
  }
}

TEST_F(HeldMinima, LimitSearchesFindTheGlobalCrossing) {
  const json observed = run({"upper-limit"});
  EXPECT_NEAR(observed["obs_limit"].get<double>(), limit_, 3e-3);
  const json both = run({"upper-limit", "--expected"});
  EXPECT_NEAR(both["obs_limit"].get<double>(), limit_, 3e-3);
  const json scan = run({"upper-limit", "--scan-start", "0", "--scan-stop", "3", "--scan-points", "61"});
  EXPECT_NEAR(scan["obs_limit"].get<double>(), limit_, 3e-3);
  // mass-scan over a folder that holds the workspace.
  const fs::path folder = fs::temp_directory_path() / ("qx_held_minima_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::copy_file(kMinima3 / "ws_101.json", folder / "ws_101.json", fs::copy_options::overwrite_existing);
  const auto masses = run_tarvelin({"--interp-defaults", "pyhf", "mass-scan", "--workspaces-dir", folder.string(),
                                    "--scan-start", "0", "--scan-stop", "3"});
  fs::remove_all(folder);
  ASSERT_EQ(masses.exit_code, 0) << masses.err;
  const json mass_point = json::parse(masses.out)["mass_points"][0];
  EXPECT_TRUE(mass_point["converged"].get<bool>());
  EXPECT_NEAR(mass_point["obs_limit"].get<double>(), limit_, 3e-3);
  // The limits of the two searches are one test's crossing: `hypotest` on
  // either side of it.
  for (const double limit : {observed["obs_limit"].get<double>(), both["obs_limit"].get<double>()}) {
    for (const double side : {-1.0, 1.0}) {
      const double cls = run({"hypotest", "--mu", text_of(limit * (1.0 + side * 5e-4))})["cls"];
      if (side < 0) {
        EXPECT_GE(cls, 0.05) << limit;
      } else {
        EXPECT_LE(cls, 0.05) << limit;
      }
    }
  }
}

// A lone test at mu: its Asimov held fit has only the starts of one mu
// (the Asimov and observed free fits' points), where a limit search also
// has the minima of the mu it tried before. At 0.80 .. 0.90 the lowest
// Asimov minimum lies beyond kinks along which the NLL rises while the
// other normalisations are held.
TEST_F(HeldMinima, LoneHypotestReachesTheAsimovProfile) {
  const json fine = read_json(kAsimovProfile / "ws_101_asimov_fine.json");
  ASSERT_EQ(fine["q_mu_A"].size(), 11u);
  for (const auto& [mu, q_a] : fine["q_mu_A"].items()) {
    const json t = run({"hypotest", "--expected-set", "--mu", mu});
    EXPECT_NEAR(t["q_mu_a"].get<double>(), q_a.get<double>(), 1e-3) << "mu=" << mu;
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(t["expected_set"]["cls"][i].get<double>(), expected_cls(q_a, i), 1e-3) << "mu=" << mu << " " << i;
    }
  }
}

// The expected limits of the limit search and of the reference's root
// finding agree, and each is where the lone test's expected CLs of its band
// entry crosses 0.05.
TEST_F(HeldMinima, ExpectedLimitsAreWhereTheLoneHypotestCrosses) {
  const json reference = read_json(kAsimovProfile / "ws_101_asimov_limits.json");
  ASSERT_EQ(reference["expected_limits"].size(), 5u);
  const json both = run({"upper-limit", "--expected"});
  ASSERT_EQ(both["exp_limits"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const double limit = both["exp_limits"][i];
    EXPECT_NEAR(limit, reference["expected_limits"][i].get<double>(), 3e-3) << i;
    const json at = run({"hypotest", "--expected-set", "--mu", text_of(reference["expected_limits"][i])});
    EXPECT_NEAR(at["q_mu_a"].get<double>(), reference["q_mu_A_at_limits"][i].get<double>(), 1e-3) << i;
    EXPECT_NEAR(at["expected_set"]["cls"][i].get<double>(), 0.05, 1e-3) << i;
    for (const double side : {-1.0, 1.0}) {
      const json t = run({"hypotest", "--expected-set", "--mu", text_of(limit * (1.0 + side * 5e-4))});
      const double cls = t["expected_set"]["cls"][i];
      if (side < 0) {
        EXPECT_GE(cls, 0.05) << "entry " << i << " below " << limit;
      } else {
        EXPECT_LE(cls, 0.05) << "entry " << i << " above " << limit;
      }
    }
  }
}

}  // namespace
