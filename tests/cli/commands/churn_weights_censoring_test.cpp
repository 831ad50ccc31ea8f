// Two churn analyses through the built program against R's survival
// package:
// - uplift-survival on a confounded set whose treatment has no effect
//   (tools/reference/weighted_uplift/weighted_uplift_reference.json): the
//   propensity weights were computed, reported (ESS) and then not used, so
//   the RMST difference was the crude one. Each arm's curve is now the
//   weighted Kaplan-Meier curve of survfit(weights = w).
// - cohort-matrix with censoring uniform over the periods
//   (tools/reference/cohort_censoring/cohort_censoring_reference.json): a
//   customer censored inside a period stayed at risk for the whole of it,
//   so retention came out high; the rate is now the actuarial one,
//   1 - d / (n - c/2).
// And the two impossible options of compare and diagnostics, refused.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "survival_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qx::cli::testing::as_bools;
using qx::cli::testing::as_ints;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::expect_rel;
using qx::cli::testing::load_peer_reference;
using qx::cli::testing::run_json;
using qx::cli::testing::run_tarvelin;

TEST(ChurnWeighting, UpliftSurvivalIsTheWeightedCurve) {
  const json ref = load_peer_reference("weighted_uplift");
  json rows = json::array();
  for (std::size_t i = 0; i < ref["times"].size(); ++i) rows.push_back({ref["z1"][i], ref["z2"][i]});
  CommandScratch dir;
  const auto in = dir.write_json("uplift.json", {{"times", ref["times"]},
                                                 {"events", as_bools(ref["events"])},
                                                 {"treated", as_ints(ref["treated"])},
                                                 {"covariates", rows}});
  const auto r = run_json({"churn", "uplift-survival", "-i", in});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  const json& d = r.doc;
  EXPECT_TRUE(d["ipw_applied"].get<bool>());
  // The propensity fit stops at a gradient of 1e-6: the weights, and all
  // that follows, agree with glm's to about 1e-6.
  constexpr double kRel = 2e-5;
  const json& want_t = ref["treated_arm"];
  const json& want_c = ref["control_arm"];
  expect_rel(d["overlap"]["ess_treated"], want_t["ess"][0], kRel, "ess treated");
  expect_rel(d["overlap"]["ess_control"], want_c["ess"][0], kRel, "ess control");
  expect_rel(d["rmst_treated"], want_t["weighted"]["rmst"][0], kRel, "rmst treated");
  expect_rel(d["rmst_control"], want_c["weighted"]["rmst"][0], kRel, "rmst control");
  const double delta = want_t["weighted"]["rmst"][0].get<double>() - want_c["weighted"]["rmst"][0].get<double>();
  const double crude =
      want_t["unweighted"]["rmst"][0].get<double>() - want_c["unweighted"]["rmst"][0].get<double>();
  EXPECT_NEAR(d["delta_rmst"].get<double>(), delta, 1e-4);
  EXPECT_GT(std::abs(d["delta_rmst"].get<double>() - crude), 1.0);
  const json& diffs = d["survival_diffs"];
  ASSERT_EQ(diffs.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    expect_rel(diffs[k]["survival_treated"], want_t["weighted"]["surv"][k], kRel, "S treated");
    expect_rel(diffs[k]["survival_control"], want_c["weighted"]["surv"][k], kRel, "S control");
  }
  const json& arms = d["arms"];
  EXPECT_EQ(arms[0]["arm"], "treated");
  EXPECT_EQ(arms[0]["n"], want_t["n"][0].get<double>());
  EXPECT_EQ(arms[0]["n_events"], want_t["n_events"][0].get<double>());
  EXPECT_EQ(arms[0]["median"], want_t["weighted"]["median"][0]);
  EXPECT_EQ(arms[1]["median"], want_c["weighted"]["median"][0]);
  EXPECT_NE(r.run.err.find("IPW=true"), std::string::npos) << r.run.err;

  // Without covariates every weight of an arm is the same: the curves are
  // the ordinary ones.
  const auto plain = dir.write_json(
      "plain.json",
      {{"times", ref["times"]}, {"events", as_bools(ref["events"])}, {"treated", as_ints(ref["treated"])}});
  const auto u = run_json({"churn", "uplift-survival", "-i", plain});
  ASSERT_EQ(u.run.exit_code, 0) << u.run.err;
  EXPECT_FALSE(u.doc["ipw_applied"].get<bool>());
  expect_rel(u.doc["rmst_treated"], want_t["unweighted"]["rmst"][0], 1e-12, "crude rmst treated");
  expect_rel(u.doc["rmst_control"], want_c["unweighted"]["rmst"][0], 1e-12, "crude rmst control");
  EXPECT_EQ(u.doc["arms"][0]["median"], want_t["unweighted"]["median"][0]);
}

TEST(ChurnCensoring, CohortMatrixIsTheActuarialTable) {
  const json ref = load_peer_reference("cohort_censoring");
  CommandScratch dir;
  const auto in = dir.write_json("cohorts.json", {{"times", ref["times"]},
                                                  {"events", as_bools(ref["events"])},
                                                  {"groups", as_ints(ref["groups"])}});
  const auto r = run_json({"churn", "cohort-matrix", "-i", in});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  auto check = [](const json& row, const json& want, const std::string& what, bool near_km) {
    ASSERT_EQ(row["periods"].size(), 8u) << what;
    for (std::size_t k = 0; k < 8; ++k) {
      const json& p = row["periods"][k];
      const std::string at = what + " period " + std::to_string(k);
      EXPECT_EQ(p["n_at_risk"], want["n_at_risk"][k].get<double>()) << at;
      EXPECT_EQ(p["n_events"], want["n_events"][k].get<double>()) << at;
      EXPECT_EQ(p["n_censored"], want["n_censored"][k].get<double>()) << at;
      expect_rel(p["retention_rate"], want["retention_rate"][k], 1e-14, at + " rate");
      expect_rel(p["cumulative_retention"], want["cumulative_retention"][k], 1e-13, at + " cumulative");
      // Over all 600 customers within 0.01 of the Kaplan-Meier curve at the
      // boundaries up to 18 months (the old rule was 0.028 above it at 12
      // and 0.048 at 18).
      if (near_km && k < 7) {
        EXPECT_NEAR(p["cumulative_retention"].get<double>(), want["km"][k].get<double>(), 0.01) << at;
      }
    }
  };
  check(r.doc["overall"], ref["overall"], "overall", true);
  ASSERT_EQ(r.doc["cohorts"].size(), 3u);
  for (std::size_t g = 0; g < 3; ++g) check(r.doc["cohorts"][g], ref["cohorts"][g], "cohort " + std::to_string(g), false);
}

TEST(ChurnOptions, ImpossibleAlphaAndTrimAreRefused) {
  const json ref = load_peer_reference("cohort_censoring");
  CommandScratch dir;
  const auto in = dir.write_json("d.json", {{"times", ref["times"]},
                                            {"events", as_bools(ref["events"])},
                                            {"groups", as_ints(ref["groups"])}});
  struct Case {
    std::vector<std::string> words;
    const char* err;
  } cases[] = {
      {{"compare", "--alpha", "1.5"}, "Error: Validation error: alpha must be in (0, 1), got 1.5\n"},
      {{"compare", "--alpha", "0"}, "Error: Validation error: alpha must be in (0, 1), got 0\n"},
      {{"compare", "--alpha", "nan"}, "Error: Validation error: alpha must be in (0, 1), got NaN\n"},
      {{"diagnostics", "--trim", "5"}, "Error: Validation error: trim must be in [0, 0.5), got 5\n"},
      {{"diagnostics", "--trim", "0.5"}, "Error: Validation error: trim must be in [0, 0.5), got 0.5\n"},
      {{"diagnostics", "--trim", "-0.1"}, "Error: Validation error: trim must be in [0, 0.5), got -0.1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"churn"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.insert(words.end(), {"-i", in, "-o", dir / "out.json", "--out-dir", dir / "artifacts"});
    const auto r = run_tarvelin(words);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "out.json")) << c.err;
    EXPECT_FALSE(fs::exists(dir / "artifacts")) << c.err;
  }
  for (const char* command : {"compare", "diagnostics"}) {
    EXPECT_EQ(run_tarvelin({"churn", command, "-i", in, "-o", dir / "ok.json"}).exit_code, 0) << command;
  }
  // uplift-survival takes the same trim and refuses a horizon that is not a
  // positive number (a NaN one gave NaN areas with exit 0).
  json treated = json::array();
  for (std::size_t i = 0; i < ref["times"].size(); ++i) treated.push_back(static_cast<int>(i % 2));
  const auto up = dir.write_json("u.json", {{"times", ref["times"]}, {"events", as_bools(ref["events"])}, {"treated", treated}});
  const Case uplift_cases[] = {
      {{"--trim", "5"}, "Error: Validation error: trim must be in [0, 0.5), got 5\n"},
      {{"--trim", "-0.1"}, "Error: Validation error: trim must be in [0, 0.5), got -0.1\n"},
      {{"--horizon", "nan"}, "Error: Validation error: horizon must be positive\n"},
  };
  for (const auto& c : uplift_cases) {
    std::vector<std::string> words{"churn", "uplift-survival", "-i", up, "--out-dir", dir / "uplift"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto r = run_tarvelin(words);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "uplift")) << c.err;
  }
  EXPECT_EQ(run_tarvelin({"churn", "uplift-survival", "-i", up, "--out-dir", dir / "uplift"}).exit_code, 0);
}

}  // namespace
