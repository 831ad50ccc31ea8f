// The JSON form of the scenarios document, the scenario-study report and the
// calibration-campaign report: readers of every record and document, and
// the writers of the reports.
#include "combination_studies/records/describe.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/json/document.hpp"
#include "core/json/value_builders.hpp"

namespace qx::combination_studies {

namespace json = core::json;

// Describes the scenarios document for scenario_study_spec_from_json. This is an input format, so
// its keys have no hand-written twin among the report writers below, and renaming one affects the
// documents that users supply.
const json::Record<MeasurementCombinationScenarioStudySpec>& json_describe(
    json::Tag<MeasurementCombinationScenarioStudySpec>) {
  using S = MeasurementCombinationScenarioStudySpec;
  // Built on the first call and shared by later ones, so the returned reference stays valid for as
  // long as the program runs normally.
  static const auto r = json::record<S>("struct MeasurementCombinationScenarioStudySpec")
                            .field("schema_version", &S::schema_version)
                            .field("scenarios", &S::scenarios);
  return r;
}

// Describes the "comparison" object inside a scenario result. Its eight keys are written inline in
// serialize_scenario_results_field and not in a function of their own, so that is the place to
// edit when a key changes here.
const json::Record<MeasurementCombinationScenarioComparison>& json_describe(
    json::Tag<MeasurementCombinationScenarioComparison>) {
  using C = MeasurementCombinationScenarioComparison;
  static const auto r = json::record<C>("struct MeasurementCombinationScenarioComparison")
                            .field("mu_shift_from_baseline", &C::mu_shift_from_baseline)
                            .field("abs_mu_shift_from_baseline", &C::abs_mu_shift_from_baseline)
                            .field("sigma_ratio_to_baseline", &C::sigma_ratio_to_baseline)
                            .field("interval_width_ratio_to_baseline", &C::interval_width_ratio_to_baseline)
                            .field("chi2_delta_from_baseline", &C::chi2_delta_from_baseline)
                            .field("max_perturbative_condition", &C::max_perturbative_condition)
                            .field("all_perturbative_within_threshold", &C::all_perturbative_within_threshold)
                            .field("supported_systematics", &C::supported_systematics);
  return r;
}

// Describes one element of the study report's "scenarios" array. The record nests twice: "result"
// holds a combination result, and "comparison" uses the overload above. Both names must equal the
// ones used in serialize_scenario_results_field.
const json::Record<MeasurementCombinationScenarioResult>& json_describe(
    json::Tag<MeasurementCombinationScenarioResult>) {
  using R = MeasurementCombinationScenarioResult;
  static const auto r = json::record<R>("struct MeasurementCombinationScenarioResult")
                            .field("name", &R::name)
                            .field("assignments", &R::assignments)
                            .field("result", &R::result)
                            .field("comparison", &R::comparison);
  return r;
}

// Describes the study report's "aggregate". n_scenarios and max_supported_systematics go through
// count, the rest through field. The latter begins with max_ like the ratios around it, yet it is
// a tally, so it should not be turned into a field to match them.
const json::Record<MeasurementCombinationScenarioStudySummary>& json_describe(
    json::Tag<MeasurementCombinationScenarioStudySummary>) {
  using S = MeasurementCombinationScenarioStudySummary;
  static const auto r = json::record<S>("struct MeasurementCombinationScenarioStudySummary")
                            .count("n_scenarios", &S::n_scenarios)
                            .field("all_converged", &S::all_converged)
                            .field("all_perturbative_within_threshold", &S::all_perturbative_within_threshold)
                            .field("min_sigma_ratio_to_baseline", &S::min_sigma_ratio_to_baseline)
                            .field("max_sigma_ratio_to_baseline", &S::max_sigma_ratio_to_baseline)
                            .field("largest_abs_mu_shift_scenario", &S::largest_abs_mu_shift_scenario)
                            .field("largest_abs_mu_shift", &S::largest_abs_mu_shift)
                            .field("widest_interval_scenario", &S::widest_interval_scenario)
                            .field("widest_interval_ratio_to_baseline", &S::widest_interval_ratio_to_baseline)
                            .count("max_supported_systematics", &S::max_supported_systematics);
  return r;
}

// Describes the whole study document with seven top-level keys. The "baseline" here is a
// combination result, unlike in the parity reports, where the same key holds differences between
// two solvers.
const json::Record<MeasurementCombinationScenarioStudyReport>& json_describe(
    json::Tag<MeasurementCombinationScenarioStudyReport>) {
  using R = MeasurementCombinationScenarioStudyReport;
  static const auto r = json::record<R>("struct MeasurementCombinationScenarioStudyReport")
                            .field("schema_version", &R::schema_version)
                            .field("poi", &R::poi)
                            .field("ci_level", &R::ci_level)
                            .field("stability", &R::stability)
                            .field("baseline", &R::baseline)
                            .field("scenarios", &R::scenarios)
                            .field("aggregate", &R::aggregate);
  return r;
}

// Describes the "comparison" object of a campaign scenario. It shares its key with the study
// comparison but has other members, so the two are kept as separate types with separate overloads.
const json::Record<MeasurementCombinationCalibrationCampaignComparison>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignComparison>) {
  using C = MeasurementCombinationCalibrationCampaignComparison;
  static const auto r =
      json::record<C>("struct MeasurementCombinationCalibrationCampaignComparison")
          .field("fit_sigma_ratio_to_baseline", &C::fit_sigma_ratio_to_baseline)
          .field("fit_interval_width_ratio_to_baseline", &C::fit_interval_width_ratio_to_baseline)
          .field("calibration_min_mean_sigma_star_to_sigma_ratio", &C::calibration_min_mean_sigma_star_to_sigma_ratio)
          .field("calibration_max_mean_sigma_star_to_sigma_ratio", &C::calibration_max_mean_sigma_star_to_sigma_ratio)
          .field("calibration_max_abs_ratio_delta_from_reference", &C::calibration_max_abs_ratio_delta_from_reference)
          .field("calibration_min_sigma_star_ge_sigma_fraction", &C::calibration_min_sigma_star_ge_sigma_fraction)
          .field("bartlett_improves_mean_q_fraction", &C::bartlett_improves_mean_q_fraction);
  return r;
}

// Describes one element of the campaign's "scenarios" array. The combination result sits under
// "fit" here, where a study scenario has it under "result", and "calibration" is added beside it.
const json::Record<MeasurementCombinationCalibrationCampaignScenario>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignScenario>) {
  using S = MeasurementCombinationCalibrationCampaignScenario;
  static const auto r = json::record<S>("struct MeasurementCombinationCalibrationCampaignScenario")
                            .field("name", &S::name)
                            .field("assignments", &S::assignments)
                            .field("fit", &S::fit)
                            .field("calibration", &S::calibration)
                            .field("comparison", &S::comparison);
  return r;
}

// Describes the campaign's "aggregate". The limit 0_99 is part of a key and of the member's name,
// so using another limit calls for a new key; changing how the flag is computed would leave the
// name stating the old one.
const json::Record<MeasurementCombinationCalibrationCampaignSummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignSummary>) {
  using S = MeasurementCombinationCalibrationCampaignSummary;
  static const auto r =
      json::record<S>("struct MeasurementCombinationCalibrationCampaignSummary")
          .count("n_scenarios", &S::n_scenarios)
          .field("all_converged", &S::all_converged)
          .field("all_calibration_sigma_star_ge_sigma_fraction_ge_0_99",
                 &S::all_calibration_sigma_star_ge_sigma_fraction_ge_0_99)
          .field("max_fit_sigma_ratio_to_baseline", &S::max_fit_sigma_ratio_to_baseline)
          .field("min_fit_sigma_ratio_to_baseline", &S::min_fit_sigma_ratio_to_baseline)
          .field("max_calibration_mean_sigma_star_to_sigma_ratio", &S::max_calibration_mean_sigma_star_to_sigma_ratio)
          .field("min_calibration_mean_sigma_star_to_sigma_ratio", &S::min_calibration_mean_sigma_star_to_sigma_ratio)
          .field("widest_fit_interval_scenario", &S::widest_fit_interval_scenario)
          .field("highest_calibration_sigma_ratio_scenario", &S::highest_calibration_sigma_ratio_scenario);
  return r;
}

// Describes the whole campaign document: the seven keys of the study report plus n_toys and seeds.
// n_toys is registered through count, as n_scenarios is in the summary.
const json::Record<MeasurementCombinationCalibrationCampaignReport>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignReport>) {
  using R = MeasurementCombinationCalibrationCampaignReport;
  static const auto r = json::record<R>("struct MeasurementCombinationCalibrationCampaignReport")
                            .field("schema_version", &R::schema_version)
                            .field("poi", &R::poi)
                            .field("ci_level", &R::ci_level)
                            .count("n_toys", &R::n_toys)
                            .field("seeds", &R::seeds)
                            .field("stability", &R::stability)
                            .field("baseline", &R::baseline)
                            .field("scenarios", &R::scenarios)
                            .field("aggregate", &R::aggregate);
  return r;
}

}  // namespace qx::combination_studies

namespace qx::combination_studies::records {

namespace cj = core::json;

// Like the readers after it, this names the target type and returns the outcome of from_json_text
// unchanged, so a failed read reaches the caller in the CoreResult.
CoreResult<MeasurementCombinationSpec> measurement_combination_spec_from_json(std::string_view text) {
  return cj::from_json_text<MeasurementCombinationSpec>(text);
}

// Reads the list of scenarios to study, not the report about them; scenario_study_report_from_json
// handles that one.
CoreResult<MeasurementCombinationScenarioStudySpec> scenario_study_spec_from_json(std::string_view text) {
  return cj::from_json_text<MeasurementCombinationScenarioStudySpec>(text);
}

// Reads a combination result that stands alone as a document. The same type also occurs nested in
// reports, as "baseline", "result" or "fit", where it is read as part of the enclosing record.
CoreResult<MeasurementCombinationResult> combination_result_from_json(std::string_view text) {
  return cj::from_json_text<MeasurementCombinationResult>(text);
}

// Reads back what the to_value overload for the study report produces, through the descriptions
// above for the report, its scenarios, their comparisons and the summary.
CoreResult<MeasurementCombinationScenarioStudyReport> scenario_study_report_from_json(std::string_view text) {
  return cj::from_json_text<MeasurementCombinationScenarioStudyReport>(text);
}

// Campaign counterpart of the study reader. Both reports have a "scenarios" and an "aggregate" key
// with different contents, so the caller must know which kind of document it holds.
CoreResult<MeasurementCombinationCalibrationCampaignReport> calibration_campaign_report_from_json(
    std::string_view text) {
  return cj::from_json_text<MeasurementCombinationCalibrationCampaignReport>(text);
}

// Writes the results as an array in vector order under "scenarios". An empty vector gives an empty
// array, so the key is present either way.
void serialize_scenario_results_field(Value& parent, const std::vector<MeasurementCombinationScenarioResult>& results) {
  Value list = Value::array();
  for (const auto& r : results) {
    Value o = Value::object();
    o["name"] = r.name;
    serialize_assignments_field(o, r.assignments);
    // The helper takes the key as an argument, which lets one function write the combination
    // result as "result" here, as "fit" in a campaign scenario and as "baseline" at the top of
    // both reports.
    serialize_combination_result_field(o, "result", r.result);
    const auto& c = r.comparison;
    // max_perturbative_condition is the one member written through optional_f64_value, as it may
    // have no value. The shift and its absolute value are both copied from the struct, so whoever
    // changes one has to change the other.
    o["comparison"] =
        Value::object({{"mu_shift_from_baseline", cj::f64_value(c.mu_shift_from_baseline)},
                       {"abs_mu_shift_from_baseline", cj::f64_value(c.abs_mu_shift_from_baseline)},
                       {"sigma_ratio_to_baseline", cj::f64_value(c.sigma_ratio_to_baseline)},
                       {"interval_width_ratio_to_baseline", cj::f64_value(c.interval_width_ratio_to_baseline)},
                       {"chi2_delta_from_baseline", cj::f64_value(c.chi2_delta_from_baseline)},
                       {"max_perturbative_condition", cj::optional_f64_value(c.max_perturbative_condition)},
                       {"all_perturbative_within_threshold", c.all_perturbative_within_threshold},
                       {"supported_systematics", cj::string_array(c.supported_systematics)}});
    list.push_back(std::move(o));
  }
  parent["scenarios"] = std::move(list);
}

// Copies a finished summary into "aggregate". It does not see the results, so n_scenarios and the
// extremes must have been computed from the same results that serialize_scenario_results_field
// receives. Five results beside a summary of four would be written as given.
void serialize_scenario_study_summary_field(Value& parent, const MeasurementCombinationScenarioStudySummary& s) {
  parent["aggregate"] =
      Value::object({{"n_scenarios", s.n_scenarios},
                     {"all_converged", s.all_converged},
                     {"all_perturbative_within_threshold", s.all_perturbative_within_threshold},
                     {"min_sigma_ratio_to_baseline", cj::f64_value(s.min_sigma_ratio_to_baseline)},
                     {"max_sigma_ratio_to_baseline", cj::f64_value(s.max_sigma_ratio_to_baseline)},
                     {"largest_abs_mu_shift_scenario", s.largest_abs_mu_shift_scenario},
                     {"largest_abs_mu_shift", cj::f64_value(s.largest_abs_mu_shift)},
                     {"widest_interval_scenario", s.widest_interval_scenario},
                     {"widest_interval_ratio_to_baseline", cj::f64_value(s.widest_interval_ratio_to_baseline)},
                     {"max_supported_systematics", s.max_supported_systematics}});
}

// Writes the campaign's scenarios under the same key as the study version does, with a fit and a
// calibration part per element. Each report writer calls just the one that suits its type.
void serialize_campaign_scenarios_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignScenario>& scenarios) {
  Value list = Value::array();
  for (const auto& s : scenarios) {
    Value o = Value::object();
    o["name"] = s.name;
    serialize_assignments_field(o, s.assignments);
    serialize_combination_result_field(o, "fit", s.fit);
    // The calibration part has a helper of its own that also receives its key. "fit" and
    // "calibration" must stay equal to the keys in the json_describe overload for the campaign
    // scenario.
    serialize_calibration_study_summary_field(o, "calibration", s.calibration);
    const auto& c = s.comparison;
    // The seven values here are all plain numbers; unlike the study comparison, this one has no
    // optional member, flag or list.
    o["comparison"] =
        Value::object({{"fit_sigma_ratio_to_baseline", cj::f64_value(c.fit_sigma_ratio_to_baseline)},
                       {"fit_interval_width_ratio_to_baseline", cj::f64_value(c.fit_interval_width_ratio_to_baseline)},
                       {"calibration_min_mean_sigma_star_to_sigma_ratio",
                        cj::f64_value(c.calibration_min_mean_sigma_star_to_sigma_ratio)},
                       {"calibration_max_mean_sigma_star_to_sigma_ratio",
                        cj::f64_value(c.calibration_max_mean_sigma_star_to_sigma_ratio)},
                       {"calibration_max_abs_ratio_delta_from_reference",
                        cj::f64_value(c.calibration_max_abs_ratio_delta_from_reference)},
                       {"calibration_min_sigma_star_ge_sigma_fraction",
                        cj::f64_value(c.calibration_min_sigma_star_ge_sigma_fraction)},
                       {"bartlett_improves_mean_q_fraction", cj::f64_value(c.bartlett_improves_mean_q_fraction)}});
    // Last use of o in the iteration, so it is moved into the list. Further keys have to be set
    // before this point.
    list.push_back(std::move(o));
  }
  parent["scenarios"] = std::move(list);
}

// Writes the campaign's "aggregate" from stored values. The two flags and the scenario names are
// passed as they are, while the ratios go through f64_value like the other floating-point members.
void serialize_campaign_summary_field(Value& parent, const MeasurementCombinationCalibrationCampaignSummary& s) {
  parent["aggregate"] = Value::object(
      {{"n_scenarios", s.n_scenarios},
       {"all_converged", s.all_converged},
       {"all_calibration_sigma_star_ge_sigma_fraction_ge_0_99", s.all_calibration_sigma_star_ge_sigma_fraction_ge_0_99},
       {"max_fit_sigma_ratio_to_baseline", cj::f64_value(s.max_fit_sigma_ratio_to_baseline)},
       {"min_fit_sigma_ratio_to_baseline", cj::f64_value(s.min_fit_sigma_ratio_to_baseline)},
       {"max_calibration_mean_sigma_star_to_sigma_ratio",
        cj::f64_value(s.max_calibration_mean_sigma_star_to_sigma_ratio)},
       {"min_calibration_mean_sigma_star_to_sigma_ratio",
        cj::f64_value(s.min_calibration_mean_sigma_star_to_sigma_ratio)},
       {"widest_fit_interval_scenario", s.widest_fit_interval_scenario},
       {"highest_calibration_sigma_ratio_scenario", s.highest_calibration_sigma_ratio_scenario}});
}

// Builds the study document: simple members first, then the baseline, scenarios and aggregate
// through helpers that write into the same object. The keys must cover what the json_describe
// overload for this report lists.
Value to_value(const MeasurementCombinationScenarioStudyReport& report) {
  Value o = Value::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::f64_value(report.ci_level);
  o["stability"] = report.stability;
  serialize_combination_result_field(o, "baseline", report.baseline);
  serialize_scenario_results_field(o, report.scenarios);
  serialize_scenario_study_summary_field(o, report.aggregate);
  return o;
}

// Builds the campaign document. Baseline and study report share a helper, but scenarios and
// aggregate need the campaign versions, because their members differ under the same key names.
Value to_value(const MeasurementCombinationCalibrationCampaignReport& report) {
  Value o = Value::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::f64_value(report.ci_level);
  // An integer tally, so it is assigned directly; f64_value is kept for floating-point members
  // such as ci_level above.
  o["n_toys"] = report.n_toys;
  serialize_seeds_field(o, report.seeds);
  o["stability"] = report.stability;
  serialize_combination_result_field(o, "baseline", report.baseline);
  serialize_campaign_scenarios_field(o, report.scenarios);
  serialize_campaign_summary_field(o, report.aggregate);
  return o;
}

}  // namespace qx::combination_studies::records
