// The JSON form of the two solver-parity reports (baseline, entries,
// aggregates: readers and writers) and of the two solver-parity digests
// (writers only; nothing reads a digest back).
#include "combination_studies/records/describe.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/json/document.hpp"
#include "core/json/value_builders.hpp"

namespace qx::combination_studies {

namespace json = core::json;

// Maps the keys of the "baseline" object to members for reading. The unnamed tag carries no data;
// its type alone picks this overload. serialize_solver_parity_baseline_field spells the same seven
// keys again by hand, so a key that is renamed, added or dropped here has to change there too, or
// a written report no longer matches what is read back. Both parity reports share this mapping,
// since their baseline has the same type.
const json::Record<MeasurementCombinationSolverParityBaseline>& json_describe(
    json::Tag<MeasurementCombinationSolverParityBaseline>) {
  using B = MeasurementCombinationSolverParityBaseline;
  // As a function-local static, the description is built on the first call, with an initialization
  // that C++ makes thread-safe, and later calls return that same object. Its lifetime is also what
  // makes returning a reference valid. Each key is a plain string next to a member pointer:
  // renaming a member breaks the build until the pointer is updated, but leaves the JSON key as it
  // was.
  static const auto r = json::record<B>("struct MeasurementCombinationSolverParityBaseline")
                            .field("lhs_optimizer_method", &B::lhs_optimizer_method)
                            .field("rhs_optimizer_method", &B::rhs_optimizer_method)
                            .field("mu_abs_diff", &B::mu_abs_diff)
                            .field("sigma_abs_diff", &B::sigma_abs_diff)
                            .field("sigma_rel_diff", &B::sigma_rel_diff)
                            .field("chi2_abs_diff", &B::chi2_abs_diff)
                            .field("q_star_abs_diff", &B::q_star_abs_diff);
  return r;
}

// Describes one element of the "scenarios" array in the scenario parity report. The method and
// difference keys repeat those of the baseline and sit flat in the entry, not in a nested object.
// The writing side is the loop in serialize_scenario_parity_entries_field. It spells these keys
// out except "assignments", which is left to serialize_assignments_field, so that key cannot be
// changed in this pair of functions alone.
const json::Record<MeasurementCombinationScenarioSolverParityEntry>& json_describe(
    json::Tag<MeasurementCombinationScenarioSolverParityEntry>) {
  using E = MeasurementCombinationScenarioSolverParityEntry;
  static const auto r = json::record<E>("struct MeasurementCombinationScenarioSolverParityEntry")
                            .field("name", &E::name)
                            .field("assignments", &E::assignments)
                            .field("lhs_optimizer_method", &E::lhs_optimizer_method)
                            .field("rhs_optimizer_method", &E::rhs_optimizer_method)
                            .field("mu_abs_diff", &E::mu_abs_diff)
                            .field("sigma_abs_diff", &E::sigma_abs_diff)
                            .field("sigma_rel_diff", &E::sigma_rel_diff)
                            .field("chi2_abs_diff", &E::chi2_abs_diff)
                            .field("q_star_abs_diff", &E::q_star_abs_diff)
                            .field("same_supported_systematics", &E::same_supported_systematics)
                            .field("lhs_supported_systematics", &E::lhs_supported_systematics)
                            .field("rhs_supported_systematics", &E::rhs_supported_systematics)
                            .field("lhs_all_perturbative_within_threshold", &E::lhs_all_perturbative_within_threshold)
                            .field("rhs_all_perturbative_within_threshold", &E::rhs_all_perturbative_within_threshold);
  return r;
}

// Describes the "aggregate" object of the scenario parity report. The maxima for mu, relative
// sigma and q_star each have a partner key ending in _scenario, so a maximum and its partner
// should be added or removed together. The absolute sigma and chi2 differences of the entries have
// no maximum here.
const json::Record<MeasurementCombinationScenarioSolverParitySummary>& json_describe(
    json::Tag<MeasurementCombinationScenarioSolverParitySummary>) {
  using S = MeasurementCombinationScenarioSolverParitySummary;
  // n_scenarios is registered through count, the other members through field. The campaign report
  // makes the same split for n_toys, so a tally added later should follow the n_scenarios line and
  // not its neighbours.
  static const auto r = json::record<S>("struct MeasurementCombinationScenarioSolverParitySummary")
                            .count("n_scenarios", &S::n_scenarios)
                            .field("max_mu_abs_diff", &S::max_mu_abs_diff)
                            .field("max_mu_abs_diff_scenario", &S::max_mu_abs_diff_scenario)
                            .field("max_sigma_rel_diff", &S::max_sigma_rel_diff)
                            .field("max_sigma_rel_diff_scenario", &S::max_sigma_rel_diff_scenario)
                            .field("max_q_star_abs_diff", &S::max_q_star_abs_diff)
                            .field("max_q_star_abs_diff_scenario", &S::max_q_star_abs_diff_scenario)
                            .field("all_scenarios_converged", &S::all_scenarios_converged);
  return r;
}

// Describes the whole scenario parity document. The baseline, scenarios and aggregate members are
// records with json_describe overloads of their own above, so this level lists just their keys.
// The matching to_value overload must produce the same nine top-level keys.
const json::Record<MeasurementCombinationScenarioStudySolverParityReport>& json_describe(
    json::Tag<MeasurementCombinationScenarioStudySolverParityReport>) {
  using R = MeasurementCombinationScenarioStudySolverParityReport;
  static const auto r = json::record<R>("struct MeasurementCombinationScenarioStudySolverParityReport")
                            .field("schema_version", &R::schema_version)
                            .field("poi", &R::poi)
                            .field("ci_level", &R::ci_level)
                            .field("lhs_solver", &R::lhs_solver)
                            .field("rhs_solver", &R::rhs_solver)
                            .field("stability", &R::stability)
                            .field("baseline", &R::baseline)
                            .field("scenarios", &R::scenarios)
                            .field("aggregate", &R::aggregate);
  return r;
}

// Describes one element of the "scenarios" array in the campaign parity report. The layout is not
// interchangeable with the scenario parity entry: the fit differences carry a fit_ prefix, there
// is no chi2 difference and no list of supported systematics, and the toy generation method of
// both sides is recorded.
const json::Record<MeasurementCombinationCalibrationCampaignSolverParityEntry>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignSolverParityEntry>) {
  using E = MeasurementCombinationCalibrationCampaignSolverParityEntry;
  static const auto r =
      json::record<E>("struct MeasurementCombinationCalibrationCampaignSolverParityEntry")
          .field("name", &E::name)
          .field("assignments", &E::assignments)
          .field("lhs_fit_optimizer_method", &E::lhs_fit_optimizer_method)
          .field("rhs_fit_optimizer_method", &E::rhs_fit_optimizer_method)
          .field("fit_mu_abs_diff", &E::fit_mu_abs_diff)
          .field("fit_sigma_abs_diff", &E::fit_sigma_abs_diff)
          .field("fit_sigma_rel_diff", &E::fit_sigma_rel_diff)
          .field("fit_q_star_abs_diff", &E::fit_q_star_abs_diff)
          .field("mean_sigma_star_to_sigma_ratio_center_abs_diff", &E::mean_sigma_star_to_sigma_ratio_center_abs_diff)
          .field("sigma_star_ge_sigma_fraction_abs_diff", &E::sigma_star_ge_sigma_fraction_abs_diff)
          .field("bartlett_improves_mean_q_fraction_abs_diff", &E::bartlett_improves_mean_q_fraction_abs_diff)
          .field("lhs_toy_generation_method", &E::lhs_toy_generation_method)
          .field("rhs_toy_generation_method", &E::rhs_toy_generation_method);
  return r;
}

// Describes the "aggregate" object of the campaign parity report, with four maxima that each have
// a _scenario partner. The key for the ratio-center maximum is shorter than its stem in the entry,
// which is mean_sigma_star_to_sigma_ratio_center_abs_diff, so a text search for one does not find
// the other.
const json::Record<MeasurementCombinationCalibrationCampaignSolverParitySummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignSolverParitySummary>) {
  using S = MeasurementCombinationCalibrationCampaignSolverParitySummary;
  static const auto r =
      json::record<S>("struct MeasurementCombinationCalibrationCampaignSolverParitySummary")
          .count("n_scenarios", &S::n_scenarios)
          .field("max_fit_mu_abs_diff", &S::max_fit_mu_abs_diff)
          .field("max_fit_mu_abs_diff_scenario", &S::max_fit_mu_abs_diff_scenario)
          .field("max_fit_sigma_rel_diff", &S::max_fit_sigma_rel_diff)
          .field("max_fit_sigma_rel_diff_scenario", &S::max_fit_sigma_rel_diff_scenario)
          .field("max_fit_q_star_abs_diff", &S::max_fit_q_star_abs_diff)
          .field("max_fit_q_star_abs_diff_scenario", &S::max_fit_q_star_abs_diff_scenario)
          .field("max_calibration_ratio_center_abs_diff", &S::max_calibration_ratio_center_abs_diff)
          .field("max_calibration_ratio_center_abs_diff_scenario", &S::max_calibration_ratio_center_abs_diff_scenario)
          .field("all_scenarios_converged", &S::all_scenarios_converged);
  return r;
}

// Describes the whole campaign parity document: the nine top-level keys of the scenario parity
// report plus n_toys and seeds. The baseline reuses the shared mapping, while scenarios and
// aggregate use the campaign overloads above, even though their keys are the same in both
// documents.
const json::Record<MeasurementCombinationCalibrationCampaignSolverParityReport>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignSolverParityReport>) {
  using R = MeasurementCombinationCalibrationCampaignSolverParityReport;
  static const auto r = json::record<R>("struct MeasurementCombinationCalibrationCampaignSolverParityReport")
                            .field("schema_version", &R::schema_version)
                            .field("poi", &R::poi)
                            .field("ci_level", &R::ci_level)
                            .count("n_toys", &R::n_toys)
                            .field("seeds", &R::seeds)
                            .field("lhs_solver", &R::lhs_solver)
                            .field("rhs_solver", &R::rhs_solver)
                            .field("stability", &R::stability)
                            .field("baseline", &R::baseline)
                            .field("scenarios", &R::scenarios)
                            .field("aggregate", &R::aggregate);
  return r;
}

}  // namespace qx::combination_studies

namespace qx::combination_studies::records {

namespace cj = core::json;

// The explicit template argument decides which description the text is read against. Whatever
// from_json_text returns, a report or an error, is passed to the caller unchanged.
CoreResult<MeasurementCombinationScenarioStudySolverParityReport> scenario_study_solver_parity_report_from_json(
    std::string_view text) {
  return cj::from_json_text<MeasurementCombinationScenarioStudySolverParityReport>(text);
}

// Takes the same kind of argument as the scenario parity reader, and nothing here works out the
// document kind from the text. The caller has to pick the reader that fits the document.
CoreResult<MeasurementCombinationCalibrationCampaignSolverParityReport>
calibration_campaign_solver_parity_report_from_json(std::string_view text) {
  return cj::from_json_text<MeasurementCombinationCalibrationCampaignSolverParityReport>(text);
}

// Adds the "baseline" object to parent. Both report writers and both digest writers call it, so an
// edit here reaches four document kinds at once, while the reading side has to be adjusted for the
// two reports.
void serialize_solver_parity_baseline_field(Value& parent, const MeasurementCombinationSolverParityBaseline& b) {
  // q_star_abs_diff goes through optional_f64_value because it may be absent; the other
  // differences are plain numbers. The absolute and the relative sigma difference are both taken
  // from the struct, and neither is derived from the other here.
  parent["baseline"] = Value::object({{"lhs_optimizer_method", b.lhs_optimizer_method},
                                      {"rhs_optimizer_method", b.rhs_optimizer_method},
                                      {"mu_abs_diff", cj::f64_value(b.mu_abs_diff)},
                                      {"sigma_abs_diff", cj::f64_value(b.sigma_abs_diff)},
                                      {"sigma_rel_diff", cj::f64_value(b.sigma_rel_diff)},
                                      {"chi2_abs_diff", cj::f64_value(b.chi2_abs_diff)},
                                      {"q_star_abs_diff", cj::optional_f64_value(b.q_star_abs_diff)}});
}

// Writes the entries as an array in vector order, without sorting. Entries named a and b give a
// "scenarios" array whose first object has the name a and whose second has the name b. Two entries
// with the same name are both kept, because the name is a value inside an element and not a key.
void serialize_scenario_parity_entries_field(
    Value& parent, const std::vector<MeasurementCombinationScenarioSolverParityEntry>& entries) {
  // Starting from an explicit array means that an empty vector still gives an empty "scenarios"
  // array instead of leaving the key out.
  Value list = Value::array();
  for (const auto& e : entries) {
    // The object is filled by assignment, unlike the single initializer list used for the
    // baseline, since serialize_assignments_field needs an existing object to write into.
    Value o = Value::object();
    o["name"] = e.name;
    serialize_assignments_field(o, e.assignments);
    o["lhs_optimizer_method"] = e.lhs_optimizer_method;
    o["rhs_optimizer_method"] = e.rhs_optimizer_method;
    o["mu_abs_diff"] = cj::f64_value(e.mu_abs_diff);
    o["sigma_abs_diff"] = cj::f64_value(e.sigma_abs_diff);
    o["sigma_rel_diff"] = cj::f64_value(e.sigma_rel_diff);
    o["chi2_abs_diff"] = cj::f64_value(e.chi2_abs_diff);
    o["q_star_abs_diff"] = cj::optional_f64_value(e.q_star_abs_diff);
    // The flag is written as stored and is not recomputed from the two lists below it. If lhs
    // holds a and b, rhs holds just a, and the flag is still true, the document states that
    // contradiction, so code that edits a list must update the flag too.
    o["same_supported_systematics"] = e.same_supported_systematics;
    o["lhs_supported_systematics"] = cj::string_array(e.lhs_supported_systematics);
    o["rhs_supported_systematics"] = cj::string_array(e.rhs_supported_systematics);
    o["lhs_all_perturbative_within_threshold"] = e.lhs_all_perturbative_within_threshold;
    o["rhs_all_perturbative_within_threshold"] = e.rhs_all_perturbative_within_threshold;
    // o belongs to this iteration and is not read again, so it can be moved instead of copied. New
    // assignments to o have to go above this line.
    list.push_back(std::move(o));
  }
  parent["scenarios"] = std::move(list);
}

// Writes an "aggregate" that was computed beforehand; nothing is counted or maximized here. If a
// caller cuts three entries down to two and keeps the old summary, the document shows n_scenarios
// 3 beside two rows, so both parts must be updated together.
void serialize_scenario_solver_parity_summary_field(Value& parent,
                                                    const MeasurementCombinationScenarioSolverParitySummary& s) {
  // max_q_star_abs_diff is written with f64_value although the entry value behind the same stem is
  // optional. The summary therefore has to hold a number even when entries lack theirs.
  parent["aggregate"] = Value::object({{"n_scenarios", s.n_scenarios},
                                       {"max_mu_abs_diff", cj::f64_value(s.max_mu_abs_diff)},
                                       {"max_mu_abs_diff_scenario", s.max_mu_abs_diff_scenario},
                                       {"max_sigma_rel_diff", cj::f64_value(s.max_sigma_rel_diff)},
                                       {"max_sigma_rel_diff_scenario", s.max_sigma_rel_diff_scenario},
                                       {"max_q_star_abs_diff", cj::f64_value(s.max_q_star_abs_diff)},
                                       {"max_q_star_abs_diff_scenario", s.max_q_star_abs_diff_scenario},
                                       {"all_scenarios_converged", s.all_scenarios_converged}});
}

// Builds the array the same way as the scenario parity entries and stores it under the same
// "scenarios" key. A document should therefore use one of the two functions, as the to_value
// overloads do. Its keys have to stay in step with the json_describe overload for the campaign
// entry.
void serialize_campaign_parity_entries_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignSolverParityEntry>& entries) {
  Value list = Value::array();
  for (const auto& e : entries) {
    Value o = Value::object();
    o["name"] = e.name;
    // This helper is shared with the scenario parity entries, so assignments have the same form in
    // both reports.
    serialize_assignments_field(o, e.assignments);
    o["lhs_fit_optimizer_method"] = e.lhs_fit_optimizer_method;
    o["rhs_fit_optimizer_method"] = e.rhs_fit_optimizer_method;
    o["fit_mu_abs_diff"] = cj::f64_value(e.fit_mu_abs_diff);
    o["fit_sigma_abs_diff"] = cj::f64_value(e.fit_sigma_abs_diff);
    o["fit_sigma_rel_diff"] = cj::f64_value(e.fit_sigma_rel_diff);
    o["fit_q_star_abs_diff"] = cj::optional_f64_value(e.fit_q_star_abs_diff);
    // The ratio-center difference and the two fraction differences after it have no fit_ prefix.
    // Unlike fit_q_star_abs_diff just above, they are written as plain numbers and have no
    // optional form.
    o["mean_sigma_star_to_sigma_ratio_center_abs_diff"] =
        cj::f64_value(e.mean_sigma_star_to_sigma_ratio_center_abs_diff);
    o["sigma_star_ge_sigma_fraction_abs_diff"] = cj::f64_value(e.sigma_star_ge_sigma_fraction_abs_diff);
    o["bartlett_improves_mean_q_fraction_abs_diff"] = cj::f64_value(e.bartlett_improves_mean_q_fraction_abs_diff);
    o["lhs_toy_generation_method"] = e.lhs_toy_generation_method;
    o["rhs_toy_generation_method"] = e.rhs_toy_generation_method;
    list.push_back(std::move(o));
  }
  parent["scenarios"] = std::move(list);
}

// Writes the ten keys that the json_describe overload for this summary reads. As in the scenario
// report, the values are copied from the struct, so the entries passed to the neighbouring helper
// do not influence them.
void serialize_campaign_solver_parity_summary_field(
    Value& parent, const MeasurementCombinationCalibrationCampaignSolverParitySummary& s) {
  parent["aggregate"] = Value::object(
      {{"n_scenarios", s.n_scenarios},
       {"max_fit_mu_abs_diff", cj::f64_value(s.max_fit_mu_abs_diff)},
       {"max_fit_mu_abs_diff_scenario", s.max_fit_mu_abs_diff_scenario},
       {"max_fit_sigma_rel_diff", cj::f64_value(s.max_fit_sigma_rel_diff)},
       {"max_fit_sigma_rel_diff_scenario", s.max_fit_sigma_rel_diff_scenario},
       {"max_fit_q_star_abs_diff", cj::f64_value(s.max_fit_q_star_abs_diff)},
       {"max_fit_q_star_abs_diff_scenario", s.max_fit_q_star_abs_diff_scenario},
       {"max_calibration_ratio_center_abs_diff", cj::f64_value(s.max_calibration_ratio_center_abs_diff)},
       {"max_calibration_ratio_center_abs_diff_scenario", s.max_calibration_ratio_center_abs_diff_scenario},
       {"all_scenarios_converged", s.all_scenarios_converged}});
}

// Sets the simple members directly, then has three helpers add baseline, scenarios and aggregate
// to the same object. The helpers take o by reference and write separate keys, so none of them
// depends on what another has written.
Value to_value(const MeasurementCombinationScenarioStudySolverParityReport& report) {
  Value o = Value::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::f64_value(report.ci_level);
  o["lhs_solver"] = report.lhs_solver;
  o["rhs_solver"] = report.rhs_solver;
  o["stability"] = report.stability;
  serialize_solver_parity_baseline_field(o, report.baseline);
  serialize_scenario_parity_entries_field(o, report.scenarios);
  serialize_scenario_solver_parity_summary_field(o, report.aggregate);
  return o;
}

// Differs from the scenario parity overload in n_toys, in the seeds and in the two campaign
// helpers. The static type of the argument picks the overload, so no document kind is passed or
// stored separately.
Value to_value(const MeasurementCombinationCalibrationCampaignSolverParityReport& report) {
  Value o = Value::object();
  o["schema_version"] = report.schema_version;
  o["poi"] = report.poi;
  o["ci_level"] = cj::f64_value(report.ci_level);
  o["n_toys"] = report.n_toys;
  // The helper receives the parent object and adds the seeds to it. The campaign digest calls it
  // too, which keeps the form of the seeds equal in report and digest.
  serialize_seeds_field(o, report.seeds);
  o["lhs_solver"] = report.lhs_solver;
  o["rhs_solver"] = report.rhs_solver;
  o["stability"] = report.stability;
  serialize_solver_parity_baseline_field(o, report.baseline);
  serialize_campaign_parity_entries_field(o, report.scenarios);
  serialize_campaign_solver_parity_summary_field(o, report.aggregate);
  return o;
}

// ---- digests

void serialize_scenario_parity_digest_scenarios_field(
    Value& parent, const std::vector<MeasurementCombinationScenarioStudySolverParityDigestScenario>& rows) {
  // As in the reports, the array exists before the loop, so a digest without rows still has an
  // empty "scenarios" array.
  Value list = Value::array();
  for (const auto& r : rows) {
    // A row condenses a report entry: it has the number of assignments in place of the
    // assignments, and one combined perturbative flag in place of the lhs and rhs flags. Ranks and
    // label are copied, not computed, and rows keep their vector order. Rows with mu_gap_rank 2
    // and then 1 are written in that order, so any sorting has to happen before this call.
    list.push_back(Value::object({{"name", r.name},
                                  {"n_assignments", r.n_assignments},
                                  {"mu_gap_rank", r.mu_gap_rank},
                                  {"sigma_gap_rank", r.sigma_gap_rank},
                                  {"q_star_gap_rank", r.q_star_gap_rank},
                                  {"mu_abs_diff", cj::f64_value(r.mu_abs_diff)},
                                  {"sigma_rel_diff", cj::f64_value(r.sigma_rel_diff)},
                                  {"q_star_abs_diff", cj::optional_f64_value(r.q_star_abs_diff)},
                                  {"same_supported_systematics", r.same_supported_systematics},
                                  {"both_perturbative_within_threshold", r.both_perturbative_within_threshold},
                                  {"label", r.label}}));
  }
  parent["scenarios"] = std::move(list);
}

// Writes the digest's "aggregate". Its maxima have no _scenario partners as in the report; the
// to_value overload puts the dominant scenario names at the top level instead.
void serialize_scenario_parity_digest_summary_field(
    Value& parent, const MeasurementCombinationScenarioStudySolverParityDigestSummary& s) {
  // Each mismatch or failure count is stored apart from its list of names, and nothing here
  // compares them. A list of two names should come with a count of 2, which is up to the code that
  // fills the struct.
  parent["aggregate"] = Value::object(
      {{"n_scenarios", s.n_scenarios},
       {"max_mu_abs_diff", cj::f64_value(s.max_mu_abs_diff)},
       {"max_sigma_rel_diff", cj::f64_value(s.max_sigma_rel_diff)},
       {"max_q_star_abs_diff", cj::f64_value(s.max_q_star_abs_diff)},
       {"n_supported_systematics_mismatch_scenarios", s.n_supported_systematics_mismatch_scenarios},
       {"n_perturbative_overlap_failure_scenarios", s.n_perturbative_overlap_failure_scenarios},
       {"supported_systematics_mismatch_scenarios", cj::string_array(s.supported_systematics_mismatch_scenarios)},
       {"perturbative_overlap_failure_scenarios", cj::string_array(s.perturbative_overlap_failure_scenarios)}});
}

// The campaign version of the digest rows has two ranks, one for the fit and one for the
// calibration, where the scenario version has three.
void serialize_campaign_parity_digest_scenarios_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignSolverParityDigestScenario>& rows) {
  Value list = Value::array();
  for (const auto& r : rows) {
    // same_toy_generation_method replaces the two method names of the report entry, so the names
    // themselves cannot be recovered from a digest row. The ratio-center key also uses the short
    // stem of the report summary, not the long one of the report entry.
    list.push_back(Value::object(
        {{"name", r.name},
         {"n_assignments", r.n_assignments},
         {"fit_gap_rank", r.fit_gap_rank},
         {"calibration_gap_rank", r.calibration_gap_rank},
         {"fit_mu_abs_diff", cj::f64_value(r.fit_mu_abs_diff)},
         {"fit_sigma_rel_diff", cj::f64_value(r.fit_sigma_rel_diff)},
         {"fit_q_star_abs_diff", cj::optional_f64_value(r.fit_q_star_abs_diff)},
         {"calibration_ratio_center_abs_diff", cj::f64_value(r.calibration_ratio_center_abs_diff)},
         {"sigma_star_ge_sigma_fraction_abs_diff", cj::f64_value(r.sigma_star_ge_sigma_fraction_abs_diff)},
         {"bartlett_improves_mean_q_fraction_abs_diff", cj::f64_value(r.bartlett_improves_mean_q_fraction_abs_diff)},
         {"same_toy_generation_method", r.same_toy_generation_method},
         {"label", r.label}}));
  }
  parent["scenarios"] = std::move(list);
}

// Has a single count and list pair, for scenarios whose toy generation methods differ. The two
// have to agree when they arrive, since both are copied as they stand.
void serialize_campaign_parity_digest_summary_field(
    Value& parent, const MeasurementCombinationCalibrationCampaignSolverParityDigestSummary& s) {
  parent["aggregate"] = Value::object(
      {{"n_scenarios", s.n_scenarios},
       {"max_fit_mu_abs_diff", cj::f64_value(s.max_fit_mu_abs_diff)},
       {"max_fit_sigma_rel_diff", cj::f64_value(s.max_fit_sigma_rel_diff)},
       {"max_fit_q_star_abs_diff", cj::f64_value(s.max_fit_q_star_abs_diff)},
       {"max_calibration_ratio_center_abs_diff", cj::f64_value(s.max_calibration_ratio_center_abs_diff)},
       {"n_toy_generation_method_mismatch_scenarios", s.n_toy_generation_method_mismatch_scenarios},
       {"toy_generation_method_mismatch_scenarios", cj::string_array(s.toy_generation_method_mismatch_scenarios)}});
}

// Follows the scenario parity report for the leading keys and the baseline, then adds what is
// specific to the digest. With no reader to stay in step with, the keys set here matter to outside
// consumers of the document.
Value to_value(const MeasurementCombinationScenarioStudySolverParityDigest& digest) {
  Value o = Value::object();
  o["schema_version"] = digest.schema_version;
  // Kept apart from schema_version, so a digest states its own format and, separately, that of its
  // source. Changing one must not overwrite the other.
  o["source_schema_version"] = digest.source_schema_version;
  o["poi"] = digest.poi;
  o["ci_level"] = cj::f64_value(digest.ci_level);
  o["lhs_solver"] = digest.lhs_solver;
  o["rhs_solver"] = digest.rhs_solver;
  o["stability"] = digest.stability;
  serialize_solver_parity_baseline_field(o, digest.baseline);
  // The three names correspond to the mu, sigma and q_star ranks in the rows. They are taken from
  // the digest as they are and not looked up from the rows.
  o["dominant_mu_gap_scenario"] = digest.dominant_mu_gap_scenario;
  o["dominant_sigma_gap_scenario"] = digest.dominant_sigma_gap_scenario;
  o["dominant_q_star_gap_scenario"] = digest.dominant_q_star_gap_scenario;
  // The summary is added before the rows, the reverse of the reports. Each helper sets its own
  // key, so the content is the same either way.
  serialize_scenario_parity_digest_summary_field(o, digest.aggregate);
  serialize_scenario_parity_digest_scenarios_field(o, digest.scenarios);
  return o;
}

// Combines the digest head with the n_toys and seeds of a campaign. Here they follow the solver
// names and stability, while the campaign report sets them before the solver names.
Value to_value(const MeasurementCombinationCalibrationCampaignSolverParityDigest& digest) {
  Value o = Value::object();
  o["schema_version"] = digest.schema_version;
  o["source_schema_version"] = digest.source_schema_version;
  o["poi"] = digest.poi;
  o["ci_level"] = cj::f64_value(digest.ci_level);
  o["lhs_solver"] = digest.lhs_solver;
  o["rhs_solver"] = digest.rhs_solver;
  o["stability"] = digest.stability;
  o["n_toys"] = digest.n_toys;
  serialize_seeds_field(o, digest.seeds);
  serialize_solver_parity_baseline_field(o, digest.baseline);
  // Two names are enough here because the campaign rows carry just two ranks, fit and calibration.
  o["dominant_fit_gap_scenario"] = digest.dominant_fit_gap_scenario;
  o["dominant_calibration_gap_scenario"] = digest.dominant_calibration_gap_scenario;
  serialize_campaign_parity_digest_summary_field(o, digest.aggregate);
  serialize_campaign_parity_digest_scenarios_field(o, digest.scenarios);
  return o;
}

}  // namespace qx::combination_studies::records
