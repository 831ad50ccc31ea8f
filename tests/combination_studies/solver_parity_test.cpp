// Solver-parity comparators and digests on hand-made studies (fixtures.hpp):
// the common measures, the running maxima that start at the baseline, the
// checks and their order, the digest labels and ranks.
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace qx::combination_studies {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// Feeds pairs of hand-made reports to the solver-parity comparators and hand-made parity reports
// to the digests, then checks exact numbers, scenario names, labels and error texts. Most cases
// copy a report from the fixtures, change a field or two and state what must follow, so the copies
// stay independent and the order of the tests does not matter. Results expected to succeed go
// through value_of. msg maps a result to "ok" or to its error text, which lets accepted and
// refused inputs be compared in the same way.
std::string msg(const auto& r) { return r ? std::string("ok") : r.error().to_string(); }

TEST(CombinationSolverParity, ScenarioComparisonByHand) {
  const auto p = scenario_parity();
  // Exact comparison holds here because 0.25 and 0.5 are binary fractions; the one quotient that
  // is not is spelled as the same division, so it rounds alike.
  EXPECT_EQ(p.baseline.mu_abs_diff, 0.25);
  EXPECT_EQ(p.baseline.sigma_abs_diff, 0.25);
  EXPECT_EQ(p.baseline.sigma_rel_diff, 0.25 / 0.75);
  EXPECT_EQ(p.baseline.chi2_abs_diff, 0.5);
  EXPECT_EQ(p.baseline.q_star_abs_diff, std::optional<double>(0.5));
  ASSERT_EQ(p.scenarios.size(), 2u);
  EXPECT_EQ(p.scenarios[0].mu_abs_diff, 0.5);
  EXPECT_TRUE(p.scenarios[0].same_supported_systematics);
  EXPECT_EQ(p.scenarios[1].sigma_rel_diff, 0.5);
  // This tests that the optional is empty; a difference of 0.0 would be present and fail the
  // check.
  EXPECT_FALSE(p.scenarios[1].q_star_abs_diff);
  EXPECT_FALSE(p.scenarios[1].same_supported_systematics);
  EXPECT_FALSE(p.scenarios[1].rhs_all_perturbative_within_threshold);
  // s1 takes the mu title with 0.5 against the baseline's 0.25, while s2 takes the sigma title
  // with 0.5 against the baseline's 0.25 / 0.75, about 0.33.
  EXPECT_EQ(p.aggregate.max_mu_abs_diff_scenario, "s1");
  EXPECT_EQ(p.aggregate.max_sigma_rel_diff_scenario, "s2");
  EXPECT_EQ(p.aggregate.max_q_star_abs_diff_scenario, "baseline");  // 0.5 from the baseline, none above
  EXPECT_EQ(p.aggregate.max_q_star_abs_diff, 0.5);
  EXPECT_TRUE(p.aggregate.all_scenarios_converged);

  // Same supported systematics in another order are not the same.
  auto lhs = scenario_study_lhs();
  // Both sides come from the same builder, so whatever differs below is due to the edits that
  // follow.
  auto rhs = scenario_study_lhs();
  lhs.scenarios[0].comparison.supported_systematics = {"a", "b"};
  rhs.scenarios[0].comparison.supported_systematics = {"b", "a"};
  // One unconverged result on one side is enough to clear the aggregate flag, and it leaves the
  // systematics comparison of that scenario untouched.
  rhs.scenarios[1].result.converged = false;
  const auto q = value_of(compare_scenario_study_reports(lhs, rhs, "numerical", "auto"));
  EXPECT_FALSE(q.scenarios[0].same_supported_systematics);
  EXPECT_TRUE(q.scenarios[1].same_supported_systematics);
  EXPECT_FALSE(q.aggregate.all_scenarios_converged);
  // Nothing differs beyond the baseline: every maximum stays with it.
  EXPECT_EQ(q.aggregate.max_mu_abs_diff_scenario, "baseline");
  EXPECT_EQ(q.aggregate.max_sigma_rel_diff_scenario, "baseline");
  EXPECT_EQ(q.aggregate.max_q_star_abs_diff_scenario, "baseline");
}

TEST(CombinationSolverParity, RelativeSigmaDivisor) {
  // max(|a|, |b|) with a NaN side giving way to the other, floored at 1e-12.
  auto a = result(1.0, 0.0, 1.0);
  auto b = result(1.0, 0.0, 1.0);
  // With both sigmas 0 the floor makes this 0 / 1e-12 = 0; without it the quotient would be 0 / 0,
  // a NaN.
  EXPECT_EQ(result_gap(a, b).sigma_rel_diff, 0.0);
  // The larger sigma, 2e-12, now lies above the floor and becomes the divisor: 2e-12 / 2e-12 = 1.
  b.confidence_interval.sigma = 2e-12;
  EXPECT_EQ(result_gap(a, b).sigma_rel_diff, 1.0);
  // Magnitudes count, not signed values: |-4 - 2| / max(4, 2) = 6 / 4 = 1.5, where a signed
  // maximum would give 6 / 2 = 3.
  a.confidence_interval.sigma = -4.0;
  b.confidence_interval.sigma = 2.0;
  EXPECT_EQ(result_gap(a, b).sigma_rel_diff, 1.5);
  // The divisor falls back to the other side's 2.0, but the difference above it is still NaN, so
  // the ratio is NaN as well.
  a.confidence_interval.sigma = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(result_gap(a, b).sigma_rel_diff));
}

TEST(CombinationSolverParity, ComparatorChecksInTheirOrder) {
  auto lhs = scenario_study_lhs();
  auto rhs = scenario_study_rhs();
  auto other_version = lhs;
  // A campaign's version is well formed but belongs to another kind of document, so a scenario
  // study carrying it is refused.
  other_version.schema_version = "tarvelin_measurement_combination_calibration_campaign_v0";
  auto other_poi = rhs;
  other_poi.poi = "xs";
  auto close_level = rhs;
  // The two levels bracket the tolerance: a gap of 1e-13 is accepted, a gap of 0.001 is refused.
  close_level.ci_level = 0.68 + 1e-13;
  auto far_level = rhs;
  far_level.ci_level = 0.681;
  auto fewer = rhs;
  fewer.scenarios.pop_back();
  auto renamed = rhs;
  renamed.scenarios[1].name = "b";
  // This pair has a wrong lhs version and differing POIs; the version error must come first.
  EXPECT_EQ(msg(compare_scenario_study_reports(other_version, other_poi, "a", "b")),
            "Validation error: unsupported lhs scenario study schema_version "
            "'tarvelin_measurement_combination_calibration_campaign_v0'");
  EXPECT_EQ(msg(compare_scenario_study_reports(lhs, other_version, "a", "b")),
            "Validation error: unsupported rhs scenario study schema_version "
            "'tarvelin_measurement_combination_calibration_campaign_v0'");
  EXPECT_EQ(msg(compare_scenario_study_reports(lhs, other_poi, "a", "b")),
            "Computation error: scenario solver parity requires matching POIs: lhs='mu' rhs='xs'");
  EXPECT_EQ(msg(compare_scenario_study_reports(lhs, close_level, "a", "b")), "ok");
  EXPECT_EQ(msg(compare_scenario_study_reports(lhs, far_level, "a", "b")),
            "Computation error: scenario solver parity requires matching ci_level: lhs=0.68 rhs=0.681");
  EXPECT_EQ(msg(compare_scenario_study_reports(lhs, fewer, "a", "b")),
            "Computation error: scenario solver parity reports produced different scenario counts");
  // Scenarios are paired by position, so the message names the two entries at the first index that
  // disagrees, here index 1.
  EXPECT_EQ(msg(compare_scenario_study_reports(lhs, renamed, "a", "b")),
            "Computation error: scenario solver parity mismatch: lhs='s2' rhs='b'");

  auto c = night_campaign();
  auto toys = c;
  // Toy count and seeds both differ in this copy, and the expected message names n_toys, which
  // fixes the order of those two checks. The next copy changes the seeds alone to reach the later
  // one.
  toys.n_toys = 200;
  toys.seeds = {42, 7};
  auto seeds = c;
  seeds.seeds = {42, 7};
  auto level = c;
  level.ci_level = std::numeric_limits<double>::quiet_NaN();  // NaN passes the level check
  auto names = c;
  names.scenarios[2].name = "delta";
  EXPECT_EQ(msg(compare_calibration_campaign_reports(c, toys, "a", "b")),
            "Computation error: campaign solver parity requires matching n_toys: lhs=50 rhs=200");
  EXPECT_EQ(msg(compare_calibration_campaign_reports(c, seeds, "a", "b")),
            "Computation error: campaign solver parity requires matching seeds");
  EXPECT_EQ(msg(compare_calibration_campaign_reports(c, level, "a", "b")), "ok");
  EXPECT_EQ(msg(compare_calibration_campaign_reports(c, names, "a", "b")),
            "Computation error: campaign solver parity mismatch: lhs='gamma' rhs='delta'");
  auto wrong = c;
  wrong.schema_version = "x";
  EXPECT_EQ(msg(compare_calibration_campaign_reports(c, wrong, "a", "b")),
            "Validation error: unsupported rhs calibration campaign schema_version 'x'");
  // Identical campaigns: no centre difference above 0 names no scenario.
  const auto same = value_of(compare_calibration_campaign_reports(c, c, "a", "b"));
  EXPECT_EQ(same.aggregate.max_calibration_ratio_center_abs_diff_scenario, "");
  // The fit maximum starts out holding the baseline's name and keeps it at a gap of 0, whereas the
  // calibration maximum above starts with no name.
  EXPECT_EQ(same.aggregate.max_fit_mu_abs_diff_scenario, "baseline");
}

TEST(CombinationSolverParity, DigestsLabelAndRank) {
  const auto d = value_of(digest_scenario_study_solver_parity(scenario_parity()));
  EXPECT_EQ(d.scenarios[0].label, "dominant-gap");
  // s2 also holds the largest relative sigma gap and fails the rhs perturbative check, so this
  // shows that the systematics mismatch wins over both other labels.
  EXPECT_EQ(d.scenarios[1].label, "supported-systematics-mismatch");
  EXPECT_EQ(d.aggregate.supported_systematics_mismatch_scenarios, Strings{"s2"});
  EXPECT_EQ(d.aggregate.perturbative_overlap_failure_scenarios, Strings{"s2"});
  // An absent q* difference ranks as 0: s1 (0.0) sorts first by name.
  EXPECT_EQ(d.scenarios[0].q_star_gap_rank, 1u);
  EXPECT_EQ(d.scenarios[1].q_star_gap_rank, 2u);

  // A dominant scenario whose perturbative check failed, a tight one, and an
  // aggregate naming a scenario that is not in the list.
  auto report = scenario_parity();
  // With the mismatch gone, s2 still leads in sigma and still fails the perturbative check; the
  // label expected below shows that the failure outranks the dominant gap.
  report.scenarios[1].same_supported_systematics = true;
  report.scenarios.push_back(report.scenarios[0]);
  report.scenarios[2].name = "s3";
  // s1 was dominant through this name alone, so handing the title to an unlisted scenario leaves
  // s1 "tight". The digest passes the unknown name on without an error.
  report.aggregate.max_mu_abs_diff_scenario = "ghost";
  // The list holds three entries, so finding 7 in the digest shows that the count is copied from
  // the report and not recounted.
  report.aggregate.n_scenarios = 7;
  const auto e = value_of(digest_scenario_study_solver_parity(report));
  EXPECT_EQ(e.scenarios[0].label, "tight");
  EXPECT_EQ(e.scenarios[1].label, "perturbative-overlap-failure");
  EXPECT_EQ(e.dominant_mu_gap_scenario, "ghost");
  EXPECT_EQ(e.aggregate.n_scenarios, 7u);

  const auto c = value_of(digest_calibration_campaign_solver_parity(campaign_parity()));
  EXPECT_EQ(c.dominant_fit_gap_scenario, "baseline");
  EXPECT_EQ(c.dominant_calibration_gap_scenario, "beta");
  EXPECT_EQ(c.aggregate.toy_generation_method_mismatch_scenarios, Strings{"gamma"});
  auto both = campaign_parity();
  // beta already leads in calibration; naming it for the fit sigma as well produces the combined
  // label.
  both.aggregate.max_fit_sigma_rel_diff_scenario = "beta";
  EXPECT_EQ(value_of(digest_calibration_campaign_solver_parity(both)).scenarios[1].label,
            "dominant-fit-and-calibration-gap");
  // The mismatch is added on top of both dominant gaps, so it must outrank even the combined
  // label.
  both.scenarios[1].rhs_toy_generation_method = "other";
  EXPECT_EQ(value_of(digest_calibration_campaign_solver_parity(both)).scenarios[1].label, "toy-method-mismatch");

  auto empty = scenario_parity();
  empty.scenarios.clear();
  EXPECT_EQ(msg(digest_scenario_study_solver_parity(empty)),
            "Validation error: scenario-study solver parity digest requires at least one scenario");
  // The list is still empty here, so this report has two faults and the version must be the one
  // reported. The campaign report below goes through the same two stages.
  empty.schema_version = "tarvelin_measurement_combination_scenario_study_solver_parity_digest_v0";
  EXPECT_EQ(msg(digest_scenario_study_solver_parity(empty)),
            "Validation error: unsupported scenario-study solver parity schema_version "
            "'tarvelin_measurement_combination_scenario_study_solver_parity_digest_v0'");
  auto empty_campaign = campaign_parity();
  empty_campaign.scenarios.clear();
  EXPECT_EQ(msg(digest_calibration_campaign_solver_parity(empty_campaign)),
            "Validation error: calibration-campaign solver parity digest requires at least one scenario");
  empty_campaign.schema_version = "y";
  EXPECT_EQ(msg(digest_calibration_campaign_solver_parity(empty_campaign)),
            "Validation error: unsupported calibration-campaign solver parity schema_version 'y'");
}

}  // namespace
}  // namespace qx::combination_studies
