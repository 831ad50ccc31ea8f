// The written form of every measurement-combination document, byte for byte
// against golden/*.json: keys in byte order at every level, every field
// written (absent optional values as null, the research diagnostics' solver
// labels left out when absent), non-finite doubles as null. The goldens were
// checked by hand against those rules; DISABLED_RegenerateGoldens rewrites
// them after a deliberate change. Each readable document read back gives the
// same record.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace qx::combination_studies {
namespace {

using namespace testing;
using core::json::Value;

// The numbers agree with one another for 100 toys and df 2, so a golden can be checked by hand:
// sem_q is 1.5 / sqrt(100) = 0.15, the two errors are |2.5 - 2| = 0.5 and |2.125 - 2| = 0.125, and
// the sigma ratio is 0.625 / 0.5 = 1.25. The smaller starred error is why bartlett_improves_mean_q
// is true.
comb::MeasurementCombinationCalibrationSummary calibration_summary() {
  comb::MeasurementCombinationCalibrationSummary s;
  s.df = 2;
  s.mean_q = 2.5;
  s.mean_q_star = 2.125;
  s.sd_q = 1.5;
  s.sd_q_star = 1.25;
  s.sem_q = 0.15;
  s.sem_q_star = 0.125;
  s.mean_q_abs_error_to_df = 0.5;
  s.mean_q_star_abs_error_to_df = 0.125;
  s.bartlett_improves_mean_q = true;
  s.mean_sigma = 0.5;
  s.mean_sigma_star = 0.625;
  s.mean_sigma_star_to_sigma_ratio = 1.25;
  // NaN here gives the goldens a null that came from a non-finite double and not from an absent
  // optional.
  s.sigma_star_ge_sigma_fraction = std::numeric_limits<double>::quiet_NaN();
  s.toy_generation_method = "measurement_side_gvm_unbiased_sigma2_star_normalized_spec_original_theta";
  return s;
}

// A closed-form result: no solver labels, unsupported Bartlett record.
MeasurementCombinationResult closed_form() {
  auto r = result(1.0, 0.5, 0.75);
  r.optimizer = {"closed_form_blue", 1, 1, 0, "closed form"};
  // With both labels reset the writer has to leave their keys out, unlike p_value below, which is
  // absent too but appears as null.
  r.diagnostics.requested_solver.reset();
  r.diagnostics.effective_solver.reset();
  r.diagnostics.perturbative_validity = {1.0, {}, {}, {}};
  // Replacing the whole block drops whatever the common fixture put there; only the method and the
  // reason are set again.
  r.diagnostics.bartlett = {};
  r.diagnostics.bartlett.method = "lawley_order_eps2";
  r.diagnostics.bartlett.unsupported_reason =
      "Bartlett diagnostics require at least one systematic with error_on_error > 0";
  r.goodness_of_fit.p_value.reset();
  return r;
}

// Pairs of golden file stem and document, shared by GoldenBytes and DISABLED_RegenerateGoldens so
// that both cover the same set. A new document needs a stem of its own: under a repeated one the
// regeneration would overwrite the earlier file.
std::vector<std::pair<std::string, Value>> written_samples() {
  comb::MeasurementCombinationCalibrationReport calibration_report;
  calibration_report.schema_version = "tarvelin_measurement_combination_calibration_v0";
  calibration_report.poi = "mu";
  calibration_report.ci_level = 0.68;
  calibration_report.n_toys = 100;
  // The largest unsigned 64-bit value, 2^64 - 1. The nearest double is 18446744073709551616, so a
  // writer that passed the seed through floating point would change the last digit.
  calibration_report.seed = 18446744073709551615u;
  calibration_report.stability = "stable";
  calibration_report.reference = result(1.0, 0.5, 2.0);
  calibration_report.summary = calibration_summary();

  comb::MeasurementCombinationCalibrationStudyReport study_report;
  study_report.schema_version = "tarvelin_measurement_combination_calibration_study_v0";
  study_report.poi = "mu";
  study_report.ci_level = 0.95;
  study_report.n_toys = 10;
  // The same seed twice: the seed list and the per-seed blocks have to keep both entries, which a
  // writer keyed by seed would merge into one.
  study_report.seeds = {3, 3};
  study_report.stability = "stable";
  study_report.reference = closed_form();
  study_report.per_seed = {{3, calibration_summary()}, {3, calibration_summary()}};
  study_report.aggregate = calibration(0.875, 1.125, 0.5);

  // The digests are computed here from report fixtures, so a change in how a digest is derived
  // shows in its golden, as does a change in how it is written.
  return {
      {"result", records::to_value(closed_form())},
      {"calibration", records::to_value(calibration_report)},
      {"calibration_study", records::to_value(study_report)},
      {"scenario_study", records::to_value(scenario_study_lhs())},
      {"calibration_campaign", records::to_value(day_campaign())},
      {"scenario_solver_parity", records::to_value(scenario_parity())},
      {"campaign_solver_parity", records::to_value(campaign_parity())},
      {"scenario_solver_parity_digest",
       records::to_value(value_of(digest_scenario_study_solver_parity(scenario_parity())))},
      {"campaign_solver_parity_digest",
       records::to_value(value_of(digest_calibration_campaign_solver_parity(campaign_parity())))},
      {"campaign_digest", records::to_value(digest_of(night_campaign()))},
      {"campaign_brief", records::to_value(brief_a())},
      {"family_report", records::to_value(family_report())},
      {"family_matrix", records::to_value(matrix_1())},
      {"portfolio", records::to_value(portfolio("p1", "p2"))},
      {"portfolio_stability", records::to_value(stability())},
  };
}

TEST(CombinationWriters, GoldenBytes) {
  for (const auto& [name, value] : written_samples()) {
    EXPECT_EQ(pretty(value), golden(name + ".json")) << name;
  }
}

// GoogleTest skips a test with the DISABLED_ prefix unless disabled tests are asked for. After a
// run GoldenBytes agrees with the writers by construction, so the changed files have to be read
// against the rules before they are kept.
TEST(CombinationWriters, DISABLED_RegenerateGoldens) {
  std::filesystem::create_directories(golden_dir());
  for (const auto& [name, value] : written_samples()) {
    // Binary mode keeps the line ends as the writer made them, where a text stream on Windows
    // would turn each newline into two bytes. The temporary stream closes the file at the end of
    // the statement.
    std::ofstream(golden_dir() / (name + ".json"), std::ios::binary) << pretty(value);
  }
}

// Written, read back and written again: the same text. The numbers of the
// samples have short decimal forms, which the document reader takes exactly.
template <class T>
void expect_round_trip(const char* what, const T& doc,
                       const std::function<core::CoreResult<T>(std::string_view)>& read) {
  const std::string text = pretty(records::to_value(doc));
  auto back = read(text);
  // ASSERT leaves only this helper, so the caller goes on to its next document; it also guards the
  // dereference of back below.
  ASSERT_TRUE(back) << what << ": " << back.error().to_string();
  // Comparing texts covers each field that is written. A field the writer itself drops would pass
  // here; GoldenBytes is what catches that.
  EXPECT_EQ(pretty(records::to_value(*back)), text) << what;
}

// T is spelled out in each call because it cannot be deduced for the std::function parameter from
// a plain function pointer. The documents used here must hold no non-finite required number, since
// that would be written as null and refused on reading.
TEST(CombinationWriters, ReadersGiveBackWhatTheWritersWrote) {
  namespace r = records;
  expect_round_trip<MeasurementCombinationResult>("result", result(1.0, 0.5, 2.0), r::combination_result_from_json);
  // The solver keys are missing from this text, and the reader must take them as none; if it
  // filled anything in, the second writing would show the extra keys.
  expect_round_trip<MeasurementCombinationResult>("closed form", closed_form(), r::combination_result_from_json);
  expect_round_trip<MeasurementCombinationScenarioStudyReport>("scenario study", scenario_study_rhs(),
                                                               r::scenario_study_report_from_json);
  expect_round_trip<MeasurementCombinationCalibrationCampaignReport>("campaign", day_campaign(),
                                                                     r::calibration_campaign_report_from_json);
  expect_round_trip<MeasurementCombinationScenarioStudySolverParityReport>(
      "scenario parity", scenario_parity(), r::scenario_study_solver_parity_report_from_json);
  expect_round_trip<MeasurementCombinationCalibrationCampaignSolverParityReport>(
      "campaign parity", campaign_parity(), r::calibration_campaign_solver_parity_report_from_json);
  expect_round_trip<MeasurementCombinationCalibrationCampaignDigest>("digest", digest_of(day_campaign()),
                                                                     r::calibration_campaign_digest_from_json);
  expect_round_trip<MeasurementCombinationCalibrationCampaignBrief>("brief", brief_c(),
                                                                    r::calibration_campaign_brief_from_json);
  expect_round_trip<MeasurementCombinationCalibrationCampaignFamilyReport>(
      "family report", family_report(), r::calibration_campaign_family_report_from_json);
  expect_round_trip<MeasurementCombinationCalibrationCampaignFamilyMatrix>(
      "family matrix", matrix_2(), r::calibration_campaign_family_matrix_from_json);
  expect_round_trip<MeasurementCombinationCalibrationCampaignPortfolioReport>(
      "portfolio", portfolio("p1", "p2"), r::calibration_campaign_portfolio_from_json);
}

TEST(CombinationWriters, ArrayFormsOfTheDocumentsRead) {
  // Each document as a JSON array of its values in declared order.
  auto as_array = [](const Value& object, std::initializer_list<const char*> keys) {
    // Values are fetched by key because the written object stands in byte order, while the array
    // form is read by position in declared order.
    Value a = Value::array();
    for (const char* k : keys) a.push_back(object.at(k));
    return compact(a);
  };
  const Value study = records::to_value(scenario_study_lhs());
  const char* study_keys[] = {"schema_version", "poi", "ci_level", "stability", "baseline", "scenarios"};
  Value six = Value::array();
  for (const char* k : study_keys) six.push_back(study.at(k));
  const std::string six_text = compact(six);
  EXPECT_EQ(records::scenario_study_report_from_json(six_text).error().payload_text(),
            "invalid length 6, expected struct MeasurementCombinationScenarioStudyReport with 7 elements at line 1 "
            "column " +
                std::to_string(six_text.size()));
  // Only the outermost level is an array; the baseline, scenarios and aggregate inside it are
  // still the objects the writer made.
  EXPECT_TRUE(records::scenario_study_report_from_json(
      as_array(study, {"schema_version", "poi", "ci_level", "stability", "baseline", "scenarios", "aggregate"})));
  const Value digest = records::to_value(digest_of(night_campaign()));
  EXPECT_TRUE(records::calibration_campaign_digest_from_json(as_array(
      digest, {"schema_version", "source_schema_version", "poi", "ci_level", "stability", "baseline_mu_hat",
               "baseline_sigma", "dominant_fit_scenario", "dominant_calibration_scenario", "aggregate", "scenarios"})));
  const std::string ten =
      as_array(digest, {"schema_version", "source_schema_version", "poi", "ci_level", "stability", "baseline_mu_hat",
                        "baseline_sigma", "dominant_fit_scenario", "dominant_calibration_scenario", "aggregate"});
  EXPECT_EQ(records::calibration_campaign_digest_from_json(ten).error().payload_text(),
            "invalid length 10, expected struct MeasurementCombinationCalibrationCampaignDigest with 11 elements at "
            "line 1 column " +
                std::to_string(ten.size()));
  const Value campaign_parity_doc = records::to_value(campaign_parity());
  EXPECT_TRUE(records::calibration_campaign_solver_parity_report_from_json(
      as_array(campaign_parity_doc, {"schema_version", "poi", "ci_level", "n_toys", "seeds", "lhs_solver", "rhs_solver",
                                     "stability", "baseline", "scenarios", "aggregate"})));
}

TEST(CombinationWriters, NonFiniteValuesAreNullAndRequiredOnesDoNotReadBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The fourth argument ends up in bartlett.q_star, which is optional, while mu_hat and the
  // threshold are required; all three are non-finite and must look alike when written.
  auto r = result(1.0, 0.5, 2.0, inf);
  r.mu_hat = nan;
  r.diagnostics.perturbative_validity.threshold = inf;
  const Value value = records::to_value(r);
  EXPECT_TRUE(value["mu_hat"].is_null());
  EXPECT_TRUE(value["diagnostics"]["bartlett"]["q_star"].is_null());
  EXPECT_TRUE(value["diagnostics"]["perturbative_validity"]["threshold"].is_null());
  // A null q_star is acceptable, but either of the other two nulls stops the reader with this
  // message, so only its start is compared and not the place.
  auto back = records::combination_result_from_json(pretty(value));
  ASSERT_FALSE(back);
  EXPECT_TRUE(back.error().payload_text().starts_with("invalid type: null, expected f64 at line "))
      << back.error().payload_text();

  // An optional double written as null reads back as none.
  r.mu_hat = 1.0;
  // With both required numbers finite again, the infinity in q_star is the one left. It is not
  // recovered: it comes back as no value.
  r.diagnostics.perturbative_validity.threshold = 1.0;
  auto optional_back = records::combination_result_from_json(pretty(records::to_value(r)));
  ASSERT_TRUE(optional_back);
  EXPECT_FALSE(optional_back->diagnostics.bartlett.q_star);

  // A family without entries has -inf values, written as null; the family
  // matrix's reader stops at the first of them in the written key order.
  auto empty = brief_b();
  empty.entries.clear();
  const auto report = value_of(build_calibration_campaign_family_report({{"only", empty}}));
  const std::string text = pretty(records::to_value(report));
  const auto failed = records::calibration_campaign_family_report_from_json(text);
  ASSERT_FALSE(failed);
  const std::string stop = R"("highest_calibration_inflation_value": null)";
  const std::size_t at = text.find(stop) + stop.size();
  // The backward search begins at the character after the null, which works because a comma
  // follows it; at the end of an object that character would be the newline itself and line_start
  // would land beyond at. On the first line rfind gives npos, and npos + 1 is 0.
  const std::size_t line_start = text.rfind('\n', at) + 1;
  // Lines count from 1, and the column is the number of characters up to the final l of null. An
  // indent of two spaces, for example, would give 2 + 37 for the quoted key + 2 + 4 = 45.
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  EXPECT_EQ(failed.error().payload_text(), "invalid type: null, expected f64 at line " + std::to_string(line) +
                                               " column " + std::to_string(at - line_start));
}

}  // namespace
}  // namespace qx::combination_studies
