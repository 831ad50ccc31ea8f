// p-values far in the upper tail through the built program. A chi-square
// p-value taken as 1 - P(df/2, x/2) keeps no digit once P rounds to 1 (0.0
// for a log-rank chi-square of 250 on 1 df, where the tail is 5e-56) and only
// two or three near p = 1e-14. The references:
// - log-rank tests (`survival log-rank-test`, `churn retention`) against R's
//   survdiff and pchisq(lower.tail = FALSE):
//   tools/reference/log_rank_tail/log_rank_tail_reference.json;
// - the goodness of fit of `combine-measurements` against mpmath's
//   regularised upper incomplete gamma function (and scipy's chi2.sf):
//   tools/reference/combination_scale/blue_scale_reference.json.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "survival_test_support.hpp"
#include "test_paths.hpp"

namespace {

using json = nlohmann::json;
using qx::cli::testing::as_bools;
using qx::cli::testing::as_ints;
using qx::cli::testing::CommandScratch;
using qx::cli::testing::expect_rel;
using qx::cli::testing::run_json;

json tool_reference(const std::string& relative) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tools/reference/" + relative);
  return json::parse(in);
}

TEST(UpperTailPValues, LogRankAndRetentionMatchSurvdiff) {
  const json ref = tool_reference("log_rank_tail/log_rank_tail_reference.json");
  CommandScratch dir;
  for (const char* name : {"far", "near", "three"}) {
    const json& c = ref[name];
    const auto input =
        dir.write_json(std::string(name) + ".json",
                       {{"times", c["times"]}, {"events", as_bools(c["events"])}, {"groups", as_ints(c["groups"])}});
    const auto test = run_json({"survival", "log-rank-test", "-i", input});
    ASSERT_EQ(test.run.exit_code, 0) << test.run.err;
    const auto retention = run_json({"churn", "retention", "-i", input});
    ASSERT_EQ(retention.run.exit_code, 0) << retention.run.err;
    for (const json* lr : {&test.doc, &retention.doc["log_rank"]}) {
      expect_rel((*lr)["chi_squared"], c["chisq"], 1e-10, std::string(name) + " chi_squared");
      EXPECT_EQ((*lr)["df"], c["df"]) << name;
      // Q(df/2, x/2) is accurate to its last digits; the chi-square itself
      // carries rounding of 1e-15 relative, which moves a p of 5e-56 by
      // x/2 * 1e-15 = 1.3e-13 of itself.
      expect_rel((*lr)["p_value"], c["p_value"], 1e-11, std::string(name) + " p_value");
    }
  }
}

TEST(UpperTailPValues, CombinationGoodnessOfFitFarInTheTail) {
  const json ref = tool_reference("combination_scale/blue_scale_reference.json")["far_apart"];
  json measurements = json::array();
  for (std::size_t i = 0; i < ref["values"].size(); ++i) {
    measurements.push_back({{"name", "m" + std::to_string(i)}, {"value", ref["values"][i]}});
  }
  CommandScratch dir;
  const auto input = dir.write_json("far.json", {{"schema_version", "tarvelin_measurement_combination_v0"},
                                                 {"poi", "mu"},
                                                 {"measurements", measurements},
                                                 {"stat_covariance", ref["stat_covariance"]},
                                                 {"systematics", json::array()}});
  const auto r = run_json({"combine-measurements", "-i", input});
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  const json& gof = r.doc["goodness_of_fit"];
  expect_rel(gof["chi2"], ref["chi2"], 1e-13, "chi2");
  EXPECT_EQ(gof["df"], ref["df"]);
  expect_rel(gof["p_value"], ref["p_value"], 1e-12, "p_value 4.77e-108");
}

}  // namespace
