// A limit is found inside its range or the output says it is not, through
// the built program. With the example workspace's signal scaled by 0.05 the
// observed limit lies near 56 (bisection), far above the POI's upper bound
// 10 and the usual scan range [0, 5]:
// - `upper-limit` in scan mode fails naming the range and the CLs at its
//   end (or at its start, for a range above the limit), and writes
//   nothing; over a range that holds every crossing it
//   agrees with the bisection; a range that holds the observed but not the
//   highest expected crossing fails naming that curve;
// - the bisection still finds the limit, and warns that its bracket widened
//   past the POI's upper bound;
// - `mass-scan` marks such a point failed with the same reason and goes on;
// - `viz cls` writes the artifact without the limits that did not cross
//   (null), with a warning.
#include <filesystem>
#include <fstream>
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
using qx::cli::testing::ScratchDir;
using qx::cli::testing::slurp;

const fs::path kLimitExample = fs::path(TARVELIN_SOURCE_DIR) / "examples/two_channel_workspace.json";

// The example with its signal yields scaled by `factor`.
std::string scaled_example(double factor) {
  std::ifstream in(kLimitExample);
  json ws = json::parse(in);
  for (auto& channel : ws["channels"]) {
    for (auto& sample : channel["samples"]) {
      if (sample["name"] != "signal") continue;
      for (auto& v : sample["data"]) v = v.get<double>() * factor;
    }
  }
  return ws.dump();
}

class LimitRange : public ::testing::Test {
 protected:
  LimitRange() : dir_("qx_limit_range") { weak_ = dir_.write("weak.json", scaled_example(0.05)).string(); }
  std::string path(const std::string& rel) const { return dir_.path(rel).string(); }
  ScratchDir dir_;
  std::string weak_;
};

TEST_F(LimitRange, UpperLimitScanFailsWhenACurveDoesNotCrossInsideTheRange) {
  const std::string out = path("limit.json");
  auto r = run_tarvelin(
      {"upper-limit", "-i", weak_, "--scan-start", "0", "--scan-stop", "5", "--scan-points", "51", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("Error: Computation error: no limit within the scan: the observed CLs is still above "
                       "alpha=0.05 at the end of the scan range [0, 5]: CLs(5)=0.76"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));

  // The unscaled example: observed limit 2.51, the highest expected one
  // (n=-2) 2.61. A range that starts above them all finds CLs below alpha
  // at its start; one that stops between them misses only that curve.
  r = run_tarvelin({"upper-limit", "-i", kLimitExample.string(), "--scan-start", "3", "--scan-stop", "5",
                    "--scan-points", "11", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("no limit within the scan: the observed CLs is already below alpha=0.05 at the start of the "
                       "scan range [3, 5]: CLs(3)="),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
  r = run_tarvelin({"upper-limit", "-i", kLimitExample.string(), "--scan-start", "0", "--scan-stop", "2.55",
                    "--scan-points", "52", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("no limit within the scan: the expected (n=-2) CLs is still above alpha=0.05 at the end of "
                       "the scan range [0, 2.55]: CLs(2.55)="),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(LimitRange, BisectionWarnsWhenItWidensPastThePoiBoundAndAScanOverTheWholeRangeAgrees) {
  auto r = run_tarvelin({"upper-limit", "-i", weak_, "--expected"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("WARN the observed limit search widened its bracket to hi=20, past the upper bound 10 of the "
                       "POI 'mu'\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("WARN the expected limit search widened its bracket to hi=20, past the upper bound 10 of the "
                       "POI 'mu'\n"),
            std::string::npos)
      << r.err;
  const json bisection = json::parse(r.out);
  EXPECT_EQ(bisection["bracket"]["hi"], 10.0);
  const double obs = bisection["obs_limit"];
  EXPECT_GT(obs, 50.0);

  r = run_tarvelin({"upper-limit", "-i", weak_, "--scan-start", "0", "--scan-stop", "150", "--scan-points", "151"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json scan = json::parse(r.out);
  // Linear interpolation over a grid of unit steps: within 0.5% of the
  // bisection.
  EXPECT_NEAR(scan["obs_limit"].get<double>(), obs, 0.005 * obs);
  for (std::size_t k = 0; k < 5; ++k) {
    const double want = bisection["exp_limits"][k];
    EXPECT_NEAR(scan["exp_limits"][k].get<double>(), want, 0.005 * want) << k;
  }

  // An upper bracket given above the POI's bound is not widened: no warning.
  r = run_tarvelin({"upper-limit", "-i", weak_, "--hi", "80"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("widened"), std::string::npos) << r.err;
}

TEST_F(LimitRange, MassScanMarksThePointWithoutACrossingFailedAndGoesOn) {
  fs::create_directories(path("points"));
  fs::copy_file(kLimitExample, path("points/mass_100.json"));
  fs::copy_file(weak_, path("points/mass_200.json"));
  const auto r = run_tarvelin({"mass-scan", "--workspaces-dir", path("points"), "--json-metrics", path("m.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json doc = json::parse(r.out);
  ASSERT_EQ(doc["mass_points"].size(), 2u);
  const json& found = doc["mass_points"][0];
  EXPECT_EQ(found["converged"], true);
  EXPECT_NEAR(found["obs_limit"].get<double>(), 2.51, 0.01);
  const json& missed = doc["mass_points"][1];
  EXPECT_EQ(missed["converged"], false);
  EXPECT_TRUE(missed["obs_limit"].is_null());
  EXPECT_TRUE(missed["exp_limits"].is_null());
  EXPECT_FALSE(missed.contains("mu_hat"));
  const std::string reason = missed["error"];
  EXPECT_TRUE(
      reason.starts_with("Computation error: no limit within the scan: the observed CLs is still above "
                         "alpha=0.05 at the end of the scan range [0, 5]: CLs(5)=0.76"))
      << reason;
  EXPECT_NE(r.err.find("CLs computation failed for mass point"), std::string::npos) << r.err;
  EXPECT_EQ(json::parse(slurp(path("m.json")))["metrics"]["n_converged"], 1);
}

TEST_F(LimitRange, VizClsLeavesOutTheLimitsThatDidNotCross) {
  auto r = run_tarvelin({"viz", "cls", "-i", weak_, "-o", path("weak_cls.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("WARN the observed CLs is still above alpha=0.05 at the end of the scan range [0, 5]: "
                       "CLs(5)=0.76"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the artifact leaves out the limit of every curve that does not cross alpha"), std::string::npos)
      << r.err;
  const json weak = json::parse(slurp(path("weak_cls.json")));
  EXPECT_TRUE(weak["obs_limit"].is_null());
  EXPECT_EQ(weak["exp_limits"], json::parse("[null, null, null, null, null]"));
  EXPECT_EQ(weak["cls_obs"].size(), weak["mu_values"].size());

  // Over the same range the unscaled example crosses everywhere.
  r = run_tarvelin({"viz", "cls", "-i", kLimitExample.string(), "-o", path("cls.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("leaves out"), std::string::npos) << r.err;
  const json plain = json::parse(slurp(path("cls.json")));
  EXPECT_NEAR(plain["obs_limit"].get<double>(), 2.51, 0.01);
  for (const auto& v : plain["exp_limits"]) EXPECT_TRUE(v.is_number());
}

}  // namespace
