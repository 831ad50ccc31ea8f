// The asymptotic CLs test and limits of a 12-channel combination with 272
// parameters (../shared/reference/minima2/w11_combo12.json, default codes),
// through the built program. The free fit on the Asimov data starts at the
// point the data were made at, its own minimum; started from the model's
// initial values it used to stop without convergence (projected gradient
// 0.0044, the cost within 1e-8 of that minimum), and `hypotest` and
// `upper-limit` exited 1. The reference is the independent likelihood of
// tools/reference/asimov_cls/asimov_cls.py (scipy; README there).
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

const fs::path kCombination = fs::path(TARVELIN_REFERENCE_DIR) / "minima2/w11_combo12.json";

class LargeCombination : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kCombination)) FAIL() << "reference workspace absent: " << kCombination;
  }
  static nlohmann::json run(std::vector<std::string> args) {
    args.push_back("--input");
    args.push_back(kCombination.string());
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
  }
};

TEST_F(LargeCombination, HypotestAndLimitsFromTheAsimovMinimum) {
  const auto test = run({"hypotest", "--mu", "1", "--expected-set"});
  ASSERT_FALSE(test.empty());
  // Reference: mu_hat 1.12215994, q_mu 0 (mu_hat above the tested mu),
  // q_mu_A 7.86404178, CLs 0.50126388; its searches use numerical gradients.
  EXPECT_NEAR(test["mu_hat"].get<double>(), 1.12215994, 1e-4);
  EXPECT_EQ(test["q_mu"].get<double>(), 0.0);
  EXPECT_NEAR(test["q_mu_a"].get<double>(), 7.86404178, 1e-4);
  EXPECT_NEAR(test["cls"].get<double>(), 0.50126388, 1e-6);

  // The limits are where CLs crosses 0.05: the test at the observed limit
  // and the median expected CLs at the median limit.
  const auto limit = run({"upper-limit", "--expected"});
  ASSERT_FALSE(limit.empty());
  const double observed = limit["obs_limit"].get<double>();
  const double median = limit["exp_limits"][2].get<double>();
  EXPECT_LT(median, observed);
  const auto at_observed = run({"hypotest", "--mu", std::to_string(observed)});
  EXPECT_NEAR(at_observed["cls"].get<double>(), 0.05, 1e-3);
  const auto at_median = run({"hypotest", "--mu", std::to_string(median), "--expected-set"});
  EXPECT_NEAR(at_median["expected_set"]["cls"][2].get<double>(), 0.05, 1e-3);
}

}  // namespace
