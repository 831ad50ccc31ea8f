// Scenario studies and calibration campaigns over the real engine: the
// scenarios document's checks, each scenario equal to the engine's own
// combination of the scenario's spec, the campaign's calibration equal to the
// engine's calibration study, the whole chain of documents read back from
// written files, parity from written reports equal to parity in process, and
// the same documents at one and four threads.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "combination/calibration.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "core/parallel.hpp"
#include "fixtures.hpp"

namespace qx::combination_studies {
namespace {

namespace comb = combination;
using testing::pretty;
using testing::value_of;

// Three measurements with an uncertain "model" and a fixed "lumi" source.
comb::MeasurementCombinationSpec three_measurements(double model_eps = 0.3) {
  comb::MeasurementCombinationSpec spec;
  spec.schema_version = "tarvelin_measurement_combination_v0";
  spec.poi = "mu";
  spec.measurements = {{"a", 1.0}, {"b", 1.6}, {"c", 0.4}};
  // Only a and b are statistically correlated, through the off-diagonal 0.05; c is independent of
  // both. The matrix has to stay symmetric if it is edited.
  spec.stat_covariance = {{0.4, 0.05, 0.0}, {0.05, 0.5, 0.0}, {0.0, 0.0, 0.3}};
  // The fourth member is the error-on-error. It is model_eps for "model" and 0 for "lumi", which
  // therefore counts as fixed until a scenario assigns it a value.
  spec.systematics = {{"model", {0.3, 0.4, 0.2}, {{1.0, 0.5, 0.2}, {0.5, 1.0, 0.4}, {0.2, 0.4, 1.0}}, model_eps, 0.0},
                      {"lumi", {0.1, 0.1, 0.1}, {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, 0.0, 0.0}};
  return spec;
}

// Supplies the accepted schema version, so a test that wants a version error has to overwrite it
// afterwards. The list is taken by value and moved into the document.
MeasurementCombinationScenarioStudySpec scenarios(std::vector<comb::MeasurementCombinationScenarioSpec> list) {
  return {"tarvelin_measurement_combination_scenarios_v0", std::move(list)};
}

// The first two scenarios set "model" below and above the 0.3 of the default spec. The third keeps
// 0.3 and makes "lumi" uncertain too, so it is the one with two uncertain systematics.
MeasurementCombinationScenarioStudySpec three_scenarios() {
  return scenarios(
      {{"model_low", {{"model", 0.1}}}, {"model_high", {{"model", 0.6}}}, {"both", {{"model", 0.3}, {"lumi", 0.4}}}});
}

// Gives "ok" or the full error text, including the "Validation error: " prefix that payload_text
// leaves out.
std::string studies_msg(const auto& r) { return r ? std::string("ok") : r.error().to_string(); }

TEST(CombinationScenarioStudy, DocumentChecksInTheirOrder) {
  const auto spec = three_measurements();
  auto with = [](std::vector<comb::MeasurementCombinationScenarioSpec> list) { return scenarios(std::move(list)); };
  auto version = three_scenarios();
  // Differs from the accepted version in letter case alone, so the comparison must be
  // case-sensitive.
  version.schema_version = "TARVELIN_MEASUREMENT_COMBINATION_SCENARIOS_V0";
  struct Case {
    MeasurementCombinationScenarioStudySpec doc;
    std::string expected;
  };
  // Each document is paired with the first error it must produce. The assignment of -0.5 to "nope"
  // is both negative and unknown, and the sign has to be reported. Names made of blanks count as
  // empty, also when the blanks are a tab or the wide space U+3000.
  const std::vector<Case> cases = {
      {version, "unsupported scenario study schema_version 'TARVELIN_MEASUREMENT_COMBINATION_SCENARIOS_V0'"},
      {with({}), "scenario study requires at least one scenario"},
      {with({{"ok", {}}, {"   ", {}}}), "scenario study contains an empty scenario name"},
      {with({{"\u3000\t", {}}}), "scenario study contains an empty scenario name"},
      {with({{"a", {}}, {"a", {}}}), "duplicate scenario name 'a'"},
      {with({{"a", {{"nope", -0.5}}}}), "scenario 'a' has negative error_on_error for systematic 'nope'"},
      {with({{"a", {{"nope", 0.5}}}}), "scenario 'a' references unknown systematic 'nope'"},
      {with({{"a", {{"model", 0.5}, {"model", 0.1}}}}),
       "scenario 'a' contains duplicate systematic assignment 'model'"},
  };
  for (const Case& c : cases) {
    const auto r = validate_scenario_study(spec, c.doc);
    // Stops the test on an unexpected success, because the lines below read the error of a result
    // that must have failed.
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Validation);
    EXPECT_EQ(r.error().payload_text(), c.expected);
    // Running the study must refuse the document with the same text as validating it, so callers
    // need not validate first to get these messages.
    EXPECT_EQ(run_scenario_study(spec, c.doc, 0.68, CombinationSolver::Auto).error().payload_text(), c.expected);
  }
  // Accepted: a trailing blank makes another name, -0 and 0 are not negative,
  // a scenario may assign nothing.
  EXPECT_TRUE(validate_scenario_study(spec, with({{"a", {{"model", -0.0}}}, {"a ", {{"lumi", 0.0}}}, {"none", {}}})));
  // Without systematics in the spec, even the otherwise known "model" becomes an unknown
  // reference.
  auto no_systematics = spec;
  no_systematics.systematics.clear();
  EXPECT_EQ(studies_msg(validate_scenario_study(no_systematics, with({{"a", {{"model", 0.1}}}}))),
            "Validation error: scenario 'a' references unknown systematic 'model'");
}

// Recomputes each scenario outside the study, by applying its assignments to the spec and calling
// the engine directly, then derives the comparison figures by hand from the two results.
TEST(CombinationScenarioStudy, EveryScenarioIsTheEnginesCombinationOfItsSpec) {
  const auto spec = three_measurements();
  const auto doc = three_scenarios();
  const auto report = value_of(run_scenario_study(spec, doc, 0.68, CombinationSolver::Auto));
  const auto baseline = value_of(comb::combine_measurements(spec, 0.68, CombinationSolver::Auto));
  // Comparing the printed JSON covers all the fields the writer emits at once, and a mismatch
  // shows up as a readable text difference.
  EXPECT_EQ(pretty(records::to_value(report.baseline)), pretty(records::to_value(baseline)));
  ASSERT_EQ(report.scenarios.size(), 3u);
  const double base_width = baseline.confidence_interval.upper - baseline.confidence_interval.lower;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& s = report.scenarios[i];
    // The assignments are applied to the unmodified spec in each round, so nothing carries over
    // from one scenario to the next.
    const auto modified = value_of(comb::apply_scenario_error_on_error(spec, doc.scenarios[i]));
    const auto expected = value_of(comb::combine_measurements(modified, 0.68, CombinationSolver::Auto));
    EXPECT_EQ(pretty(records::to_value(s.result)), pretty(records::to_value(expected))) << s.name;
    const auto& c = s.comparison;
    // Exact equality is meant here and below: both sides evaluate the same expression on the same
    // doubles, so reordering the arithmetic in the study could break these lines.
    EXPECT_EQ(c.mu_shift_from_baseline, expected.mu_hat - baseline.mu_hat);
    EXPECT_EQ(c.sigma_ratio_to_baseline, expected.confidence_interval.sigma / baseline.confidence_interval.sigma);
    EXPECT_EQ(c.interval_width_ratio_to_baseline,
              (expected.confidence_interval.upper - expected.confidence_interval.lower) / base_width);
    EXPECT_EQ(c.chi2_delta_from_baseline, expected.goodness_of_fit.chi2 - baseline.goodness_of_fit.chi2);
    EXPECT_EQ(c.supported_systematics, expected.diagnostics.bartlett.supported_systematics);
    EXPECT_EQ(s.assignments.size(), doc.scenarios[i].error_on_error.size());
  }
  // The names follow the order model, lumi, which is the order of both the spec and the
  // assignments; the comparison is sensitive to it.
  EXPECT_EQ(report.scenarios[2].comparison.supported_systematics, (std::vector<std::string>{"model", "lumi"}));
  // The aggregate picks the first scenario holding each maximum.
  const auto& agg = report.aggregate;
  // Both searches start at index 0 and move on a strictly greater value, so a tie stays with the
  // earlier scenario, as the aggregate must do.
  std::size_t widest = 0;
  std::size_t largest = 0;
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& c = report.scenarios[i].comparison;
    if (c.interval_width_ratio_to_baseline > report.scenarios[widest].comparison.interval_width_ratio_to_baseline)
      widest = i;
    if (c.abs_mu_shift_from_baseline > report.scenarios[largest].comparison.abs_mu_shift_from_baseline) largest = i;
  }
  EXPECT_EQ(agg.widest_interval_scenario, report.scenarios[widest].name);
  EXPECT_EQ(agg.largest_abs_mu_shift_scenario, report.scenarios[largest].name);
  EXPECT_EQ(agg.n_scenarios, 3u);
  // The 2 comes from "both"; the other two scenarios give "model" alone an uncertainty.
  EXPECT_EQ(agg.max_supported_systematics, 2u);
  EXPECT_EQ(report.schema_version, "tarvelin_measurement_combination_scenario_study_v0");
  EXPECT_EQ(report.stability, "research-grade");

  // A scenario without assignments combines the spec with no uncertain
  // systematic: the closed form, no condition values.
  const auto none = value_of(run_scenario_study(spec, scenarios({{"none", {}}}), 0.68, CombinationSolver::Auto));
  EXPECT_EQ(none.scenarios[0].result.optimizer.method, "closed_form_blue");
  EXPECT_FALSE(none.scenarios[0].comparison.max_perturbative_condition);
  // With no condition value to exceed the threshold, the check counts as passed.
  EXPECT_TRUE(none.scenarios[0].comparison.all_perturbative_within_threshold);
}

// Calls the summary on hand-set comparison values, so ties, NaN and the infinite starting values
// can be checked without running a fit.
TEST(CombinationScenarioStudy, AggregateRules) {
  using testing::result;
  using testing::scenario_result;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equal shifts: the first keeps the title; NaN never takes it.
  auto s1 = scenario_result("first", result(1.5, 0.5, 1.0));
  auto s2 = scenario_result("second", result(1.5, 0.5, 1.0));
  auto s3 = scenario_result("nan", result(1.0, 0.5, 1.0), false);
  s1.comparison.abs_mu_shift_from_baseline = 0.5;
  s2.comparison.abs_mu_shift_from_baseline = 0.5;
  s3.comparison.abs_mu_shift_from_baseline = nan;
  // The three ratios are 2.0, NaN and 0.5. The NaN sits between the numbers, so it must neither
  // replace an extreme nor keep the later 0.5 from becoming the minimum.
  s1.comparison.sigma_ratio_to_baseline = 2.0;
  s2.comparison.sigma_ratio_to_baseline = nan;
  s3.comparison.sigma_ratio_to_baseline = 0.5;
  // A single unconverged result has to clear all_converged for the whole summary.
  s2.result.converged = false;
  // The count of 5 is passed in beside a list of three, and the summary reports the argument, not
  // the size of the list.
  const auto agg = summarize_scenario_results(5, {s1, s2, s3});
  EXPECT_EQ(agg.n_scenarios, 5u);
  EXPECT_EQ(agg.largest_abs_mu_shift_scenario, "first");
  EXPECT_EQ(agg.min_sigma_ratio_to_baseline, 0.5);
  EXPECT_EQ(agg.max_sigma_ratio_to_baseline, 2.0);
  EXPECT_FALSE(agg.all_converged);
  EXPECT_FALSE(agg.all_perturbative_within_threshold);
  // Every value NaN: no name, the extremes stay infinite and are written null.
  s1.comparison.abs_mu_shift_from_baseline = nan;
  s1.comparison.interval_width_ratio_to_baseline = nan;
  s1.comparison.sigma_ratio_to_baseline = nan;
  const auto all_nan = summarize_scenario_results(1, {s1});
  EXPECT_EQ(all_nan.largest_abs_mu_shift_scenario, "");
  EXPECT_EQ(all_nan.widest_interval_scenario, "");
  // The search for the largest shift starts at minus infinity, and the start survives because no
  // comparison with NaN is true. The minimum ratio starts at plus infinity for the same reason.
  EXPECT_EQ(all_nan.largest_abs_mu_shift, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(all_nan.min_sigma_ratio_to_baseline, std::numeric_limits<double>::infinity());
  // Zero or NaN baseline widths and sigmas are floored at 1e-12.
  auto zero = result(1.0, 0.0, 1.0);
  const auto ref = BaselineReference::of(zero);
  EXPECT_EQ(ref.sigma_floor, 1e-12);
  // A result with sigma 0.5 spans an interval of width 1.0. The baseline's width of 0 is replaced
  // by 1e-12, so the ratio is a large finite number instead of infinity.
  EXPECT_EQ(ref.width_ratio(result(1.0, 0.5, 1.0)), 1.0 / 1e-12);
  zero.confidence_interval.sigma = nan;
  EXPECT_EQ(BaselineReference::of(zero).sigma_floor, 1e-12);
}

// Checks the order of the refusals first, then recomputes the fits and calibrations of a small
// campaign through the study and the engine.
TEST(CombinationCampaign, RefusalsAndTheEnginesCalibration) {
  const auto spec = three_measurements();
  auto bad = three_scenarios();
  bad.schema_version = "x";
  // The document has a wrong version as well, yet the empty seed list must be reported first. The
  // next call supplies a seed and thereby uncovers the version error.
  EXPECT_EQ(studies_msg(run_calibration_campaign(spec, bad, 0.68, CombinationSolver::Auto, 10, {})),
            "Validation error: calibration campaign requires at least one seed");
  EXPECT_EQ(studies_msg(run_calibration_campaign(spec, bad, 0.68, CombinationSolver::Auto, 10, {1})),
            "Validation error: unsupported scenario study schema_version 'x'");
  // A scenario without uncertain systematics cannot be calibrated.
  EXPECT_EQ(studies_msg(run_calibration_campaign(spec, scenarios({{"a", {{"model", 0.2}}}, {"none", {}}}), 0.68,
                                                 CombinationSolver::Auto, 10, {1})),
            "Validation error: toy calibration requires at least one systematic with error_on_error > 0");

  const auto doc = scenarios({{"model_low", {{"model", 0.1}}}, {"both", {{"model", 0.3}, {"lumi", 0.4}}}});
  const std::vector<std::uint64_t> seeds = {11, 12};
  // Twenty toys and two seeds are passed unchanged to the direct calibration below; the toy
  // results can match only if level, solver, count and seeds all agree.
  const auto campaign = value_of(run_calibration_campaign(spec, doc, 0.68, CombinationSolver::Auto, 20, seeds));
  const auto study = value_of(run_scenario_study(spec, doc, 0.68, CombinationSolver::Auto));
  EXPECT_EQ(pretty(records::to_value(campaign.baseline)), pretty(records::to_value(study.baseline)));
  ASSERT_EQ(campaign.scenarios.size(), 2u);
  const auto ref = BaselineReference::of(study.baseline);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& s = campaign.scenarios[i];
    // The campaign's fit must be the scenario study's result for the same position, so the two
    // kinds of report can be read side by side.
    EXPECT_EQ(pretty(records::to_value(s.fit)), pretty(records::to_value(study.scenarios[i].result)));
    const auto modified = value_of(comb::apply_scenario_error_on_error(spec, doc.scenarios[i]));
    const auto calibration = value_of(comb::run_calibration_study(modified, 0.68, CombinationSolver::Auto, 20, seeds));
    // The summary is compared through its field writer, which needs an object and a key. Both
    // objects start empty and use the same key, so any difference in the text comes from the
    // summaries.
    core::json::Value a = core::json::Value::object();
    core::json::Value b = core::json::Value::object();
    records::serialize_calibration_study_summary_field(a, "c", s.calibration);
    records::serialize_calibration_study_summary_field(b, "c", calibration.aggregate);
    EXPECT_EQ(pretty(a), pretty(b));
    // The campaign must take its ratios against the same floored baseline reference as the
    // scenario study.
    EXPECT_EQ(s.comparison.fit_sigma_ratio_to_baseline, ref.sigma_ratio(s.fit));
    EXPECT_EQ(s.comparison.calibration_max_mean_sigma_star_to_sigma_ratio,
              calibration.aggregate.max_mean_sigma_star_to_sigma_ratio);
  }
  EXPECT_EQ(campaign.seeds, seeds);
  EXPECT_EQ(campaign.n_toys, 20u);
}

// Uses hand-set ratios. The numbers passed to the fixture are, in order, the fit's sigma ratio,
// its interval width ratio, and the smallest and largest mean calibration ratio.
TEST(CombinationCampaign, AggregateRules) {
  using testing::campaign_scenario;
  auto a = campaign_scenario("a", 1.0, 2.0, 1.0, 1.2);
  auto b = campaign_scenario("b", 1.5, 2.0, 0.9, 1.2);
  // The NaN sigma ratio must be passed over: the extremes checked below remain 1.5 from b and 1.0
  // from a.
  auto c = campaign_scenario("c", std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0, 1.1);
  a.comparison.calibration_min_sigma_star_ge_sigma_fraction = 0.99;
  b.comparison.calibration_min_sigma_star_ge_sigma_fraction = 1.0;
  c.comparison.calibration_min_sigma_star_ge_sigma_fraction = 1.0;
  auto agg = summarize_campaign_scenarios(3, {a, b, c});
  EXPECT_TRUE(agg.all_calibration_sigma_star_ge_sigma_fraction_ge_0_99);  // 0.99 meets the bound
  EXPECT_EQ(agg.widest_fit_interval_scenario, "a");                       // tie at 2.0: the first
  // a and b tie at 1.2, and the earlier one keeps the title.
  EXPECT_EQ(agg.highest_calibration_sigma_ratio_scenario, "a");
  EXPECT_EQ(agg.max_fit_sigma_ratio_to_baseline, 1.5);
  EXPECT_EQ(agg.min_fit_sigma_ratio_to_baseline, 1.0);
  EXPECT_EQ(agg.min_calibration_mean_sigma_star_to_sigma_ratio, 0.9);
  // One scenario below the bound, 0.989 against 0.99, turns the flag off although the other two
  // are at 1.0.
  a.comparison.calibration_min_sigma_star_ge_sigma_fraction = 0.989;
  EXPECT_FALSE(summarize_campaign_scenarios(3, {a, b, c}).all_calibration_sigma_star_ge_sigma_fraction_ge_0_99);
  // NaN does not satisfy "at least 0.99", so here it clears the flag, unlike in the extremes,
  // where it is ignored.
  a.comparison.calibration_min_sigma_star_ge_sigma_fraction = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(summarize_campaign_scenarios(3, {a, b, c}).all_calibration_sigma_star_ge_sigma_fraction_ge_0_99);
}

// Returns a path in one shared directory and creates that directory if needed; an existing one is
// not an error. File names must differ between uses that need to coexist, since a later write
// under the same name replaces the earlier file.
std::filesystem::path scratch(const std::string& name) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "combination_studies";
  std::filesystem::create_directories(dir);
  return dir / name;
}

std::string write_read(const std::string& name, const core::json::Value& value) {
  const auto path = scratch(name);
  // A non-fatal check is required here, because googletest's ASSERT macros can be used only in
  // functions returning void.
  EXPECT_TRUE(core::write_file_atomic(path, pretty(value)));
  return value_of(core::read_file_text(path));
}

core::json::Value parsed(std::string_view text) { return value_of(core::json::parse_value(text)); }

// Two JSON values equal up to a relative 1e-12 in their numbers: the document
// reader's decimal conversion is not correctly rounded.
void expect_near_json(const core::json::Value& a, const core::json::Value& b, const std::string& where) {
  // Has to come before the comparison of kinds: a number written as 1.0 may read back as an
  // integer, and the pair should then be compared by value.
  if (a.is_number_float() || b.is_number_float()) {
    ASSERT_TRUE(a.is_number() && b.is_number()) << where;
    const double x = a.get<double>();
    const double y = b.get<double>();
    // The scale never drops below 1, so the tolerance is an absolute 1e-12 for small numbers and
    // relative above that. Values around 1000 may differ by about 1e-9.
    EXPECT_LE(std::fabs(x - y), 1e-12 * std::max({1.0, std::fabs(x), std::fabs(y)})) << where;
    return;
  }
  ASSERT_EQ(a.kind(), b.kind()) << where;
  if (a.is_object()) {
    // Equal sizes together with the lookup of each key of a in b prove that both objects have the
    // same keys, so b need not be walked separately.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (const auto& [key, member] : a.items()) {
      ASSERT_TRUE(b.contains(key)) << where + "." + key;
      // The path grows with each level, so a failure names the exact member. A fatal assertion
      // inside ends just that call, and the remaining members are still compared.
      expect_near_json(member, b[key], where + "." + key);
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) expect_near_json(a[i], b[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

// Passes each document through a file before the next step uses it, from spec and scenarios over
// campaign, digest, brief, family, matrix and portfolio to the stability report. A field that a
// writer drops or a reader misreads can thus surface in a later step.
TEST(CombinationStudyChain, EveryStepReadsThePreviousFile) {
  const auto spec = three_measurements();
  const auto doc = scenarios(
      {{"model_low", {{"model", 0.1}}}, {"model_high", {{"model", 0.6}}}, {"both", {{"model", 0.3}, {"lumi", 0.4}}}});
  // The inputs themselves come from files too.
  const std::string spec_text =
      write_read("spec.json", parsed(R"({"schema_version":"tarvelin_measurement_combination_v0","poi":"mu",
      "measurements":[{"name":"a","value":1.0},{"name":"b","value":1.6},{"name":"c","value":0.4}],
      "stat_covariance":[[0.4,0.05,0.0],[0.05,0.5,0.0],[0.0,0.0,0.3]],
      "systematics":[{"name":"model","magnitudes":[0.3,0.4,0.2],"corr":[[1.0,0.5,0.2],[0.5,1.0,0.4],[0.2,0.4,1.0]],
      "error_on_error":0.3},{"name":"lumi","magnitudes":[0.1,0.1,0.1],"corr":[[1,0,0],[0,1,0],[0,0,1]]}]})"));
  const auto read_spec = value_of(records::measurement_combination_spec_from_json(spec_text));
  // The text gives "lumi" no error_on_error, so this checks that the missing member is read as 0.
  EXPECT_EQ(read_spec.systematics[1].error_on_error, 0.0);
  const std::string doc_text = write_read("scenarios.json", parsed(R"({"schema_version":
      "tarvelin_measurement_combination_scenarios_v0","scenarios":[{"name":"model_low","error_on_error":[{"systematic":
      "model","value":0.1}]},{"name":"model_high","error_on_error":[{"systematic":"model","value":0.6}]},{"name":"both",
      "error_on_error":[{"systematic":"model","value":0.3},{"systematic":"lumi","value":0.4}]}]})"));
  const auto read_doc = value_of(records::scenario_study_spec_from_json(doc_text));

  const std::vector<std::uint64_t> seeds = {3, 4};
  const auto campaign_a =
      value_of(run_calibration_campaign(read_spec, read_doc, 0.68, CombinationSolver::Auto, 20, seeds));
  // The second campaign differs in the baseline's error-on-error, 0.5 instead of 0.3, and in the
  // level, 0.95 instead of 0.68, so the brief gets two distinct runs.
  const auto campaign_b =
      value_of(run_calibration_campaign(three_measurements(0.5), doc, 0.95, CombinationSolver::Auto, 20, seeds));

  std::vector<LabelledDigest> digests;
  // The label also goes into the file names, which keeps the second run from overwriting the files
  // of the first.
  for (const auto& [label, campaign] : {std::pair{"run_a", campaign_a}, std::pair{"run_b", campaign_b}}) {
    const auto read = value_of(records::calibration_campaign_report_from_json(
        write_read(std::string(label) + ".campaign.json", records::to_value(campaign))));
    // Serialising the report that was read back and comparing it with the original finds lost or
    // altered fields before the digest is built on it.
    expect_near_json(records::to_value(read), records::to_value(campaign), label);
    const auto digest = value_of(summarize_calibration_campaign(read));
    EXPECT_EQ(digest.scenarios.size(), 3u);
    EXPECT_FALSE(value_of(render_calibration_campaign_digest_markdown(digest)).empty());
    digests.emplace_back(label, value_of(records::calibration_campaign_digest_from_json(
                                    write_read(std::string(label) + ".digest.json", records::to_value(digest)))));
  }
  const auto brief = value_of(build_calibration_campaign_brief(digests));
  // Both campaigns use the POI "mu", so the brief can state a shared one.
  EXPECT_EQ(brief.shared_poi, std::optional<std::string>("mu"));
  const auto read_brief =
      value_of(records::calibration_campaign_brief_from_json(write_read("brief.json", records::to_value(brief))));
  // The same brief is used under two labels, so the two families have equal values and their
  // comparison must end in a tie.
  const auto family = value_of(build_calibration_campaign_family_report({{"fam", read_brief}, {"again", read_brief}}));
  const auto read_family = value_of(
      records::calibration_campaign_family_report_from_json(write_read("family.json", records::to_value(family))));
  const auto matrix = value_of(build_calibration_campaign_family_matrix(read_family));
  // Two families form exactly one unordered pair.
  EXPECT_EQ(matrix.pairwise.size(), 1u);
  EXPECT_EQ(matrix.pairwise[0].fit_dominance, "tie");
  const auto read_matrix = value_of(
      records::calibration_campaign_family_matrix_from_json(write_read("matrix.json", records::to_value(matrix))));
  const auto portfolio = value_of(build_calibration_campaign_portfolio({{"one", read_matrix}, {"two", read_matrix}}));
  const auto read_portfolio = value_of(
      records::calibration_campaign_portfolio_from_json(write_read("portfolio.json", records::to_value(portfolio))));
  const auto stable =
      value_of(build_calibration_campaign_portfolio_stability({{"x", read_portfolio}, {"y", read_portfolio}}));
  // Both portfolios are the same document, so neither the leader nor the order may be reported as
  // changing.
  EXPECT_TRUE(stable.aggregate.stable_fit_leader);
  EXPECT_TRUE(stable.aggregate.stable_joint_order);
  EXPECT_FALSE(value_of(render_calibration_campaign_portfolio_stability_markdown(stable)).empty());
  // The brief's leaders follow the two campaigns' own maxima.
  const bool a_leads =
      campaign_a.aggregate.max_fit_sigma_ratio_to_baseline >= campaign_b.aggregate.max_fit_sigma_ratio_to_baseline;
  // The expected label is derived from the campaigns' own numbers instead of being fixed. The >=
  // above gives a tie to run_a, the first in the list.
  EXPECT_EQ(brief.aggregate.highest_fit_inflation_label, a_leads ? "run_a" : "run_b");
}

// Takes two routes to the same parity report, one in a single call and one through separately run,
// written and reread reports, and requires them to agree.
TEST(CombinationStudyChain, ParityFromWrittenReportsEqualsParityInProcess) {
  const auto spec = three_measurements();
  const auto doc = three_scenarios();
  const auto in_process = value_of(
      scenario_study_solver_parity(spec, doc, 0.68, CombinationSolver::Auto, CombinationSolver::NumericalPaper));
  // The in-process route derives these names from the solver values. The file route below has to
  // pass identical strings, because the JSON comparison allows no slack for text.
  EXPECT_EQ(in_process.lhs_solver, "auto");
  EXPECT_EQ(in_process.rhs_solver, "numerical-paper");
  const auto lhs = value_of(run_scenario_study(spec, doc, 0.68, CombinationSolver::Auto));
  const auto rhs = value_of(run_scenario_study(spec, doc, 0.68, CombinationSolver::NumericalPaper));
  const auto lhs_read =
      value_of(records::scenario_study_report_from_json(write_read("lhs.json", records::to_value(lhs))));
  const auto rhs_read =
      value_of(records::scenario_study_report_from_json(write_read("rhs.json", records::to_value(rhs))));
  const auto from_files = value_of(compare_scenario_study_reports(lhs_read, rhs_read, "auto", "numerical-paper"));
  // The parity fields are small differences of numbers that were read back with rounding, so they
  // are compared with the tolerance and not exactly.
  expect_near_json(records::to_value(from_files), records::to_value(in_process), "scenario parity");
  const auto read_back = value_of(
      records::scenario_study_solver_parity_report_from_json(write_read("parity.json", records::to_value(from_files))));
  const auto digest = value_of(digest_scenario_study_solver_parity(read_back));
  EXPECT_EQ(digest.scenarios.size(), 3u);

  // One scenario, one seed and ten toys keep the four campaign runs short; the sizes and seeds
  // must be the same on both routes or the toys would differ.
  const auto small = scenarios({{"model_high", {{"model", 0.6}}}});
  const std::vector<std::uint64_t> seeds = {5};
  const auto campaign_in_process = value_of(calibration_campaign_solver_parity(
      spec, small, 0.68, CombinationSolver::Auto, CombinationSolver::Numerical, 10, seeds));
  const auto c_lhs = value_of(run_calibration_campaign(spec, small, 0.68, CombinationSolver::Auto, 10, seeds));
  const auto c_rhs = value_of(run_calibration_campaign(spec, small, 0.68, CombinationSolver::Numerical, 10, seeds));
  const auto c_from_files = value_of(compare_calibration_campaign_reports(
      value_of(records::calibration_campaign_report_from_json(write_read("clhs.json", records::to_value(c_lhs)))),
      value_of(records::calibration_campaign_report_from_json(write_read("crhs.json", records::to_value(c_rhs)))),
      "auto", "numerical"));
  expect_near_json(records::to_value(c_from_files), records::to_value(campaign_in_process), "campaign parity");
  // The two solvers generate their toys differently.
  const auto campaign_digest = value_of(digest_calibration_campaign_solver_parity(campaign_in_process));
  // The method label takes precedence over the gap labels, so this holds however close the two
  // solvers' numbers are.
  EXPECT_EQ(campaign_digest.scenarios[0].label, "toy-method-mismatch");
}

// The documents of a scenario study of sixteen scenarios and of a campaign,
// as text.
std::string study_fingerprint() {
  const auto spec = three_measurements();
  std::vector<comb::MeasurementCombinationScenarioSpec> list;
  for (int i = 0; i < 16; ++i) {
    // "model" rises in steps of 0.05 from 0.05 to 0.80, while "lumi" cycles through 0, 0.02, 0.04
    // and 0.06. For i = 5 the pair is 0.30 and 0.02, and each fourth scenario leaves "lumi" fixed.
    list.push_back({"s" + std::to_string(i), {{"model", 0.05 + 0.05 * i}, {"lumi", 0.02 * (i % 4)}}});
  }
  const auto study = value_of(run_scenario_study(spec, scenarios(list), 0.68, CombinationSolver::Auto));
  // The study above received a copy of the list, so shortening it affects just the campaign, which
  // runs s0 to s2.
  list.resize(3);
  const auto campaign =
      value_of(run_calibration_campaign(spec, scenarios(list), 0.68, CombinationSolver::Auto, 10, {1, 2}));
  return pretty(records::to_value(study)) + pretty(records::to_value(campaign));
}

TEST(CombinationStudyChain, DocumentsAreIdenticalAtOneAndFourThreads) {
  // In this style googletest starts the test program anew for each death test, so each child sizes
  // its own thread pool instead of inheriting one from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (unsigned threads : {1u, 4u}) {
    // The child is a separate process, so its documents come back through a file, with one name
    // per thread count.
    const auto path = scratch("threads_" + std::to_string(threads) + ".json");
    // The exit code tells whether the pool really got the requested size; without that check two
    // runs at the same size would compare equal and prove nothing. The temporary stream is closed
    // at the end of its statement, which matters because std::_Exit runs no destructors.
    EXPECT_EXIT(
        {
          core::configure_thread_pool(threads, false);
          const bool sized = core::pool_size() == threads;
          std::ofstream(path) << study_fingerprint();
          std::_Exit(sized ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << threads;
  }
  const std::string one = testing::slurp(scratch("threads_1.json"));
  // Two empty or truncated files would also be equal, so a minimum length is required before the
  // comparison.
  EXPECT_GT(one.size(), 10000u);
  EXPECT_EQ(one, testing::slurp(scratch("threads_4.json")));
}

}  // namespace
}  // namespace qx::combination_studies
