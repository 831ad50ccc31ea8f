// A limit is found inside its range or the output says it is not, through
// the built program. With the example workspace's signal scaled by 0.05 the
// observed limit lies near 56, far above the POI's upper bound 10 and the
// usual scan range [0, 5]; scaled by 0.35 it lies near 7.2, above the scan
// range but within the bounds:
// - `upper-limit` in scan mode fails naming the range and the CLs at its
//   end (or at its start, for a range above the limit), and writes
//   nothing; a range that holds the observed but not the highest expected
//   crossing writes the limits it holds and that curve's as null with a
//   note naming the range; a range outside the POI's bounds is refused
//   naming them;
// - the bisection widens its bracket up to the POI's upper bound and no
//   further: a limit beyond it fails naming the bound and the CLs there, a
//   bracket beyond it is refused; with the bounds widened in the workspace
//   it finds the limit, and a scan over the whole range agrees. The
//   document writes the bracket the search used;
// - `mass-scan` widens the bracket of a point within the POI's bounds
//   (finding the limit `upper-limit` finds), and marks a point failed only
//   when its observed limit lies beyond them, naming the bound;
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

TEST_F(LimitRange, UpperLimitScanNamesEachCurveThatDoesNotCrossInsideTheRange) {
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
  // A range that holds the observed crossing but not that of one expected
  // curve: before, the command failed and the observed limit and the other
  // four expected ones were lost; the curve's limit is now null with its
  // note (and the same warning), as one beyond the POI's bound is.
  r = run_tarvelin({"upper-limit", "-i", kLimitExample.string(), "--scan-start", "0", "--scan-stop", "2.55",
                    "--scan-points", "52", "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json doc = json::parse(slurp(out));
  EXPECT_NEAR(doc["obs_limit"].get<double>(), 2.512, 2e-3);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(doc["exp_limits"][k].is_number()) << k;
    EXPECT_TRUE(doc["exp_limit_notes"][k].is_null()) << k;
  }
  EXPECT_TRUE(doc["exp_limits"][4].is_null());
  const std::string note = doc["exp_limit_notes"][4].get<std::string>();
  EXPECT_EQ(note.rfind("the expected (n=-2) CLs is still above alpha=0.05 at the end of the scan range [0, 2.55]: "
                       "CLs(2.55)=0.058",
                       0),
            0u)
      << note;
  EXPECT_TRUE(note.ends_with("; the limit lies outside the scan range (widen --scan-start/--scan-stop to find it)"))
      << note;
  EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
}

TEST_F(LimitRange, BisectionWidensUpToThePoiBoundAndNoFurther) {
  const std::string out = path("limit.json");
  auto r = run_tarvelin({"upper-limit", "-i", weak_, "--expected", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("Error: Validation error: Failed to bracket limit: CLs(hi)=0.64"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" still > alpha=0.05 at the upper bound 10 of the POI 'mu': the limit lies beyond the POI's "
                       "range (widen its bounds in the workspace to search further)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
  r = run_tarvelin({"upper-limit", "-i", weak_, "--hi", "80", "-o", out});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err,
            "Error: Validation error: the upper bracket hi=80 lies outside the bounds [0, 10] of the POI 'mu': the "
            "model allows no other values (widen the bounds in the workspace to test further)\n");
  EXPECT_FALSE(fs::exists(out));

  // The bracket written is the one used: hi = 1 widened to 2 and 4.
  r = run_tarvelin({"upper-limit", "-i", kLimitExample.string(), "--hi", "1", "--lo", "-1", "--expected"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["bracket"], json::parse(R"({"hi": 4.0, "lo": 0.0})"));
  EXPECT_NEAR(doc["obs_limit"].get<double>(), 2.512, 1e-3);

  // With the POI's bounds widened in the workspace the limit is found, and a
  // scan over the whole range agrees.
  json wide = json::parse(slurp(weak_));
  for (auto& p : wide["measurements"][0]["config"]["parameters"]) {
    if (p["name"] == "mu") p["bounds"] = json::parse("[[0.0, 200.0]]");
  }
  const std::string wide_path = dir_.write("wide.json", wide.dump()).string();
  r = run_tarvelin({"upper-limit", "-i", wide_path, "--expected"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json bisection = json::parse(r.out);
  EXPECT_EQ(bisection["bracket"]["hi"], 200.0);
  const double obs = bisection["obs_limit"];
  EXPECT_GT(obs, 50.0);
  r = run_tarvelin({"upper-limit", "-i", wide_path, "--scan-start", "0", "--scan-stop", "150", "--scan-points", "151"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json scan = json::parse(r.out);
  // Linear interpolation over a grid of unit steps: within 0.5% of the
  // bisection.
  EXPECT_NEAR(scan["obs_limit"].get<double>(), obs, 0.005 * obs);
  for (std::size_t k = 0; k < 5; ++k) {
    const double want = bisection["exp_limits"][k];
    EXPECT_NEAR(scan["exp_limits"][k].get<double>(), want, 0.005 * want) << k;
  }
}

TEST_F(LimitRange, ValuesOutsideThePoiBoundsAreRefused) {
  const std::string bounds = "lies outside the bounds [0, 10] of the POI 'mu': the model allows no other values "
                             "(widen the bounds in the workspace to test further)\n";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"hypotest", "--mu", "10.5"}, "Error: Validation error: mu_test=10.5 " + bounds},
      {{"hypotest", "--mu", "-0.5"}, "Error: Validation error: mu_test=-0.5 " + bounds},
      {{"scan", "--start", "-1", "--stop", "20"}, "Error: Validation error: the scan value mu=-1 " + bounds},
      {{"scan", "--start", "0", "--stop", "20", "--points", "3"},
       "Error: Validation error: the scan value mu=20 " + bounds},
      {{"upper-limit", "--scan-start", "0", "--scan-stop", "12", "--scan-points", "13"},
       "Error: Validation error: the scan value mu=11 " + bounds},
  };
  const std::string out = path("refused.json");
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-i", kLimitExample.string(), "-o", out});
    const auto r = run_tarvelin(args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(LimitRange, MassScanWidensWithinThePoiBoundsBeforeItMarksAPointFailed) {
  fs::create_directories(path("points"));
  fs::copy_file(kLimitExample, path("points/mass_100.json"));
  fs::copy_file(weak_, path("points/mass_200.json"));
  dir_.write("points/mass_300.json", scaled_example(0.35));
  const auto r = run_tarvelin({"mass-scan", "--workspaces-dir", path("points"), "--json-metrics", path("m.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json doc = json::parse(r.out);
  ASSERT_EQ(doc["mass_points"].size(), 3u);
  const json& found = doc["mass_points"][0];
  EXPECT_EQ(found["converged"], true);
  EXPECT_NEAR(found["obs_limit"].get<double>(), 2.512, 1e-3);
  // Every limit beyond the bound 10: the point is kept, each limit named.
  const json& missed = doc["mass_points"][1];
  EXPECT_EQ(missed["converged"], false);
  EXPECT_TRUE(missed["obs_limit"].is_null());
  EXPECT_EQ(missed["exp_limits"], json::parse("[null, null, null, null, null]"));
  EXPECT_FALSE(missed.contains("mu_hat"));
  EXPECT_EQ(missed["workspace"], "mass_200.json");
  const std::string reason = missed["error"];
  EXPECT_TRUE(reason.starts_with("Validation error: Failed to bracket limit: CLs(hi)=0.64")) << reason;
  EXPECT_TRUE(reason.ends_with(" still > alpha=0.05 at the upper bound 10 of the POI 'mu': the limit lies beyond the "
                               "POI's range (widen its bounds in the workspace to search further)"))
      << reason;
  for (const auto& note : missed["exp_limit_notes"]) EXPECT_TRUE(note.is_string()) << missed.dump();
  EXPECT_NE(r.err.find("CLs computation failed for mass point"), std::string::npos) << r.err;
  // Beyond the first bracket [0, 5] but within the bounds: the search widens
  // and finds what `upper-limit` finds (7.1777, expected up to 7.4551).
  const json& widened = doc["mass_points"][2];
  EXPECT_EQ(widened["converged"], true) << widened.dump();
  EXPECT_NEAR(widened["obs_limit"].get<double>(), 7.1777, 2e-3);
  EXPECT_NEAR(widened["exp_limits"][4].get<double>(), 7.4551, 2e-3);
  EXPECT_EQ(json::parse(slurp(path("m.json")))["metrics"]["n_converged"], 2);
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
