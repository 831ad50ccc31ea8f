// Tests and limits when the signal fits to zero: the free fit puts mu on its
// lower bound 0, so the test at mu = 0 compares the free fit with itself and
// the Asimov statistic there is 0. CLs at mu = 0 is then 1 (the s+b
// hypothesis is the background's), and the limits come out of the bracket
// that starts at 0, in bisection and in scan mode alike.
//   - ws_234_5x6x4 (reference minima/, default codes) against pyhf 0.7.6:
//     CLs(1) 0.393522, observed limit 2.406910, expected 1.393716, 1.880839,
//     2.633859, 3.704521, 4.998196 (pyhf's upper_limit, rtol 1e-6);
//   - a deficit fixture of our own (observed below the background in every
//     bin) under both interpolation settings, against
//     tools/reference/limits/deficit_qtilde.py (its printed numbers are
//     deficit_qtilde.json beside it).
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

const fs::path kWs234 = fs::path(TARVELIN_REFERENCE_DIR) / "minima" / "ws_234_5x6x4.json";
const fs::path kDeficit = fs::path(TARVELIN_SOURCE_DIR) / "tests/cli/fixtures/limits/deficit_workspace.json";

nlohmann::json run_json(const std::vector<std::string>& args) {
  const auto r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (r.exit_code != 0) return nlohmann::json::object();
  return nlohmann::json::parse(r.out);
}

// The test at mu = mu_hat = 0: q_mu = q_mu_A = 0, t = 0, CLs+b = CLb = 1/2.
void expect_cls_one_at_zero(const std::string& codes, const fs::path& input) {
  const auto t = run_json({"--interp-defaults", codes, "hypotest", "--mu", "0", "-i", input.string()});
  EXPECT_EQ(t["mu_hat"], 0.0) << codes;
  EXPECT_EQ(t["q_mu"], 0.0) << codes;
  EXPECT_EQ(t["q_mu_a"], 0.0) << codes;
  EXPECT_EQ(t["teststat"], 0.0) << codes;
  EXPECT_EQ(t["clsb"], 0.5) << codes;
  EXPECT_EQ(t["clb"], 0.5) << codes;
  EXPECT_EQ(t["cls"], 1.0) << codes;
  // The profile scan starting at the free fit's mu reads q_mu = 0 there.
  const auto s = run_json({"--interp-defaults", codes, "scan", "--start", "0", "--stop", "1", "--points", "2", "-i",
                           input.string()});
  ASSERT_EQ(s["points"].size(), 2u) << codes;
  EXPECT_EQ(s["points"][0]["q_mu"], 0.0) << codes;
}

void expect_limits(const nlohmann::json& got, double obs, const std::vector<double>& exp, double rel,
                   const std::string& what) {
  EXPECT_NEAR(got["obs_limit"].get<double>() / obs, 1.0, rel) << what;
  EXPECT_EQ(got["mu_up"], got["obs_limit"]) << what;
  ASSERT_EQ(got["exp_limits"].size(), 5u) << what;
  for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(got["exp_limits"][k].get<double>() / exp[k], 1.0, rel) << what << k;
}

TEST(LimitsWithoutSignal, Ws234MatchesPyhf) {
  if (!fs::exists(kWs234)) FAIL() << "reference absent: " << kWs234;
  const std::string ws = kWs234.string();
  expect_cls_one_at_zero("root", kWs234);
  const auto at_one = run_json({"hypotest", "--mu", "1", "-i", ws});
  EXPECT_NEAR(at_one["cls"].get<double>(), 0.393522, 5e-6);

  const std::vector<double> exp{1.393716, 1.880839, 2.633859, 3.704521, 4.998196};
  expect_limits(run_json({"upper-limit", "--expected", "--rtol", "1e-6", "-i", ws}), 2.406910, exp, 2e-5,
                "bisection");
  // The default rtol 1e-4 is the relative width of the final bracket.
  expect_limits(run_json({"upper-limit", "--expected", "-i", ws}), 2.406910, exp, 1e-4, "bisection, rtol 1e-4");
  // Scan mode interpolates linearly between grid points 0.05 apart.
  expect_limits(run_json({"upper-limit", "--scan-start", "0", "--scan-stop", "5", "--scan-points", "101", "-i", ws}),
                2.406910, exp, 5e-4, "scan");
}

TEST(LimitsWithoutSignal, DeficitFixtureUnderBothCodes) {
  // tools/reference/limits/deficit_qtilde.json.
  const struct {
    std::string codes;
    double q1, qa1, cls1, clsb1, clb1, obs;
    std::vector<double> exp;
  } cases[] = {
      {"root", 4.705954501023539, 1.784768910197986, 0.055166376038997184, 0.007565059422111606, 0.13713170893741244,
       1.0272939925277782,
       {0.783580070540205, 1.0582626148313294, 1.4827307969561858, 2.0915026775373846, 2.852954491684718}},
      {"pyhf", 4.707473132676366, 1.7837959201704159, 0.05514318044932608, 0.007546992436916711, 0.13686175471601664,
       1.0271624312682732,
       {0.7839213752776985, 1.0585256563188667, 1.4828977713364895, 2.0915848842206124, 2.8530101505525116}},
  };
  const std::string ws = kDeficit.string();
  for (const auto& c : cases) {
    expect_cls_one_at_zero(c.codes, kDeficit);
    const auto t = run_json({"--interp-defaults", c.codes, "hypotest", "--mu", "1", "-i", ws});
    EXPECT_NEAR(t["q_mu"].get<double>(), c.q1, 1e-6) << c.codes;
    EXPECT_NEAR(t["q_mu_a"].get<double>(), c.qa1, 1e-6) << c.codes;
    EXPECT_NEAR(t["cls"].get<double>(), c.cls1, 1e-7) << c.codes;
    EXPECT_NEAR(t["clsb"].get<double>(), c.clsb1, 1e-8) << c.codes;
    EXPECT_NEAR(t["clb"].get<double>(), c.clb1, 1e-7) << c.codes;
    expect_limits(run_json({"--interp-defaults", c.codes, "upper-limit", "--expected", "--rtol", "1e-6", "-i", ws}),
                  c.obs, c.exp, 2e-5, c.codes + " bisection");
    expect_limits(run_json({"--interp-defaults", c.codes, "upper-limit", "--scan-start", "0", "--scan-stop", "3",
                            "--scan-points", "61", "-i", ws}),
                  c.obs, c.exp, 2e-3, c.codes + " scan");
  }
}

}  // namespace
