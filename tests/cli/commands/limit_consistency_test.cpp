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
#include <filesystem>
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

}  // namespace
