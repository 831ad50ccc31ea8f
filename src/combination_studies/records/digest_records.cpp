// The JSON form of the campaign digest and the campaign brief: readers and
// writers of both documents and their rows and aggregates.
#include "combination_studies/records/describe.hpp"
#include "combination_studies/records/documents.hpp"
#include "combination_studies/records/field_writers.hpp"
#include "core/json/document.hpp"
#include "core/json/value_builders.hpp"

namespace qx::combination_studies {

namespace json = core::json;

// Maps the campaign digest and the campaign brief to JSON and back. For reading, each
// json_describe overload lists the keys and members of one type, and the two from_json functions
// start the typed reader on a whole document. For writing, each to_value builds the root object
// and hands nested lists and aggregates to the serialize helpers. The two directions share no key
// table, so a key that is renamed, added or removed must be changed in both the record and the
// writer.
const json::Record<MeasurementCombinationCalibrationCampaignDigestScenario>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignDigestScenario>) {
  using S = MeasurementCombinationCalibrationCampaignDigestScenario;
  // Built on the first call and kept for the life of the program, which is what allows returning
  // it by reference. Initialisation of a local static is thread-safe in C++.
  static const auto r =
      json::record<S>("struct MeasurementCombinationCalibrationCampaignDigestScenario")
          .field("name", &S::name)
          .count("n_assignments", &S::n_assignments)
          .count("fit_rank_by_sigma", &S::fit_rank_by_sigma)
          .count("calibration_rank_by_sigma_ratio", &S::calibration_rank_by_sigma_ratio)
          .field("fit_sigma_ratio_to_baseline", &S::fit_sigma_ratio_to_baseline)
          .field("fit_sigma_delta_from_baseline", &S::fit_sigma_delta_from_baseline)
          .field("fit_interval_width_ratio_to_baseline", &S::fit_interval_width_ratio_to_baseline)
          .field("calibration_mean_sigma_star_to_sigma_ratio_center",
                 &S::calibration_mean_sigma_star_to_sigma_ratio_center)
          .field("calibration_mean_sigma_star_to_sigma_ratio_span", &S::calibration_mean_sigma_star_to_sigma_ratio_span)
          .field("calibration_min_sigma_star_ge_sigma_fraction", &S::calibration_min_sigma_star_ge_sigma_fraction)
          .field("bartlett_improves_mean_q_fraction", &S::bartlett_improves_mean_q_fraction)
          .field("supported_systematics", &S::supported_systematics)
          .field("label", &S::label);
  return r;
}

// The two n_ members are registered with count, the others with field. Both names here and in
// serialize_digest_summary_field must match, since that writer produces the object this record
// reads.
const json::Record<MeasurementCombinationCalibrationCampaignDigestSummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignDigestSummary>) {
  using S = MeasurementCombinationCalibrationCampaignDigestSummary;
  static const auto r =
      json::record<S>("struct MeasurementCombinationCalibrationCampaignDigestSummary")
          .count("n_scenarios", &S::n_scenarios)
          .count("n_calibration_neutral_scenarios", &S::n_calibration_neutral_scenarios)
          .field("max_fit_sigma_ratio_to_baseline", &S::max_fit_sigma_ratio_to_baseline)
          .field("max_calibration_mean_sigma_star_to_sigma_ratio", &S::max_calibration_mean_sigma_star_to_sigma_ratio)
          .field("near_neutral_calibration_scenarios", &S::near_neutral_calibration_scenarios);
  return r;
}

// The top level of the digest. Its aggregate and scenarios fields hold the two record types
// described above, so reading the root also reads those.
const json::Record<MeasurementCombinationCalibrationCampaignDigest>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignDigest>) {
  using D = MeasurementCombinationCalibrationCampaignDigest;
  static const auto r = json::record<D>("struct MeasurementCombinationCalibrationCampaignDigest")
                            .field("schema_version", &D::schema_version)
                            .field("source_schema_version", &D::source_schema_version)
                            .field("poi", &D::poi)
                            .field("ci_level", &D::ci_level)
                            .field("stability", &D::stability)
                            .field("baseline_mu_hat", &D::baseline_mu_hat)
                            .field("baseline_sigma", &D::baseline_sigma)
                            .field("dominant_fit_scenario", &D::dominant_fit_scenario)
                            .field("dominant_calibration_scenario", &D::dominant_calibration_scenario)
                            .field("aggregate", &D::aggregate)
                            .field("scenarios", &D::scenarios);
  return r;
}

// One row of the brief. It repeats the dominant scenarios and the two maxima under the digest's
// key names, together with the label that the brief summary refers to.
const json::Record<MeasurementCombinationCalibrationCampaignBriefEntry>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignBriefEntry>) {
  using E = MeasurementCombinationCalibrationCampaignBriefEntry;
  static const auto r =
      json::record<E>("struct MeasurementCombinationCalibrationCampaignBriefEntry")
          .field("label", &E::label)
          .field("poi", &E::poi)
          .field("dominant_fit_scenario", &E::dominant_fit_scenario)
          .field("dominant_calibration_scenario", &E::dominant_calibration_scenario)
          .field("max_fit_sigma_ratio_to_baseline", &E::max_fit_sigma_ratio_to_baseline)
          .field("max_calibration_mean_sigma_star_to_sigma_ratio", &E::max_calibration_mean_sigma_star_to_sigma_ratio)
          .count("n_near_neutral_calibration_scenarios", &E::n_near_neutral_calibration_scenarios)
          .field("near_neutral_calibration_scenarios", &E::near_neutral_calibration_scenarios);
  return r;
}

// The summary singles out entries by label: one for the highest fit inflation, one for the highest
// calibration inflation and a list for near-neutral calibration.
const json::Record<MeasurementCombinationCalibrationCampaignBriefSummary>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignBriefSummary>) {
  using S = MeasurementCombinationCalibrationCampaignBriefSummary;
  static const auto r = json::record<S>("struct MeasurementCombinationCalibrationCampaignBriefSummary")
                            .count("n_artifacts", &S::n_artifacts)
                            .field("labels", &S::labels)
                            .field("highest_fit_inflation_label", &S::highest_fit_inflation_label)
                            .field("highest_calibration_inflation_label", &S::highest_calibration_inflation_label)
                            .field("labels_with_near_neutral_calibration", &S::labels_with_near_neutral_calibration);
  return r;
}

// The top level of the brief. shared_poi is an optional string, which the writer passes through
// optional_string_value, while pois is a plain list of strings.
const json::Record<MeasurementCombinationCalibrationCampaignBrief>& json_describe(
    json::Tag<MeasurementCombinationCalibrationCampaignBrief>) {
  using B = MeasurementCombinationCalibrationCampaignBrief;
  static const auto r = json::record<B>("struct MeasurementCombinationCalibrationCampaignBrief")
                            .field("schema_version", &B::schema_version)
                            .field("source_schema_version", &B::source_schema_version)
                            .field("stability", &B::stability)
                            .field("shared_poi", &B::shared_poi)
                            .field("pois", &B::pois)
                            .field("entries", &B::entries)
                            .field("aggregate", &B::aggregate);
  return r;
}

}  // namespace qx::combination_studies

namespace qx::combination_studies::records {

namespace cj = core::json;

// The template argument alone selects the layout, through the json_describe overload for the
// digest. A failure comes back in the CoreResult. schema_version is described like any other
// field, and this function does not compare it with an expected tag.
CoreResult<MeasurementCombinationCalibrationCampaignDigest> calibration_campaign_digest_from_json(
    std::string_view text) {
  return cj::from_json_text<MeasurementCombinationCalibrationCampaignDigest>(text);
}

// Works like the digest reader but starts from the brief's record, so the caller must know which
// of the two documents the text holds.
CoreResult<MeasurementCombinationCalibrationCampaignBrief> calibration_campaign_brief_from_json(std::string_view text) {
  return cj::from_json_text<MeasurementCombinationCalibrationCampaignBrief>(text);
}

// Builds the list locally and sets it on the parent under "scenarios". Rows keep the order they
// are given in; the ranks are written as stored, not worked out from the position.
void serialize_digest_scenarios_field(
    Value& parent, const std::vector<MeasurementCombinationCalibrationCampaignDigestScenario>& rows) {
  // Starting from an explicit array makes a digest without scenarios write an empty list instead
  // of leaving the key out.
  Value list = Value::array();
  for (const auto& r : rows) {
    // The keys repeat those of the scenario record by hand. Floating-point members go through
    // f64_value and the string list through string_array, while names and counts are passed
    // directly.
    list.push_back(
        Value::object({{"name", r.name},
                       {"n_assignments", r.n_assignments},
                       {"fit_rank_by_sigma", r.fit_rank_by_sigma},
                       {"calibration_rank_by_sigma_ratio", r.calibration_rank_by_sigma_ratio},
                       {"fit_sigma_ratio_to_baseline", cj::f64_value(r.fit_sigma_ratio_to_baseline)},
                       {"fit_sigma_delta_from_baseline", cj::f64_value(r.fit_sigma_delta_from_baseline)},
                       {"fit_interval_width_ratio_to_baseline", cj::f64_value(r.fit_interval_width_ratio_to_baseline)},
                       {"calibration_mean_sigma_star_to_sigma_ratio_center",
                        cj::f64_value(r.calibration_mean_sigma_star_to_sigma_ratio_center)},
                       {"calibration_mean_sigma_star_to_sigma_ratio_span",
                        cj::f64_value(r.calibration_mean_sigma_star_to_sigma_ratio_span)},
                       {"calibration_min_sigma_star_ge_sigma_fraction",
                        cj::f64_value(r.calibration_min_sigma_star_ge_sigma_fraction)},
                       {"bartlett_improves_mean_q_fraction", cj::f64_value(r.bartlett_improves_mean_q_fraction)},
                       {"supported_systematics", cj::string_array(r.supported_systematics)},
                       {"label", r.label}}));
  }
  // The list is finished and not used again, so it is moved instead of copying every row.
  parent["scenarios"] = std::move(list);
}

// Writes under the key "aggregate", the same one serialize_brief_summary_field uses, so only one
// of the two may be applied to a given parent.
void serialize_digest_summary_field(Value& parent, const MeasurementCombinationCalibrationCampaignDigestSummary& s) {
  parent["aggregate"] =
      Value::object({{"n_scenarios", s.n_scenarios},
                     {"n_calibration_neutral_scenarios", s.n_calibration_neutral_scenarios},
                     {"max_fit_sigma_ratio_to_baseline", cj::f64_value(s.max_fit_sigma_ratio_to_baseline)},
                     {"max_calibration_mean_sigma_star_to_sigma_ratio",
                      cj::f64_value(s.max_calibration_mean_sigma_star_to_sigma_ratio)},
                     {"near_neutral_calibration_scenarios", cj::string_array(s.near_neutral_calibration_scenarios)}});
}

// The counterpart of the entry record for the brief: one object per entry, in input order, stored
// under "entries".
void serialize_brief_entries_field(Value& parent,
                                   const std::vector<MeasurementCombinationCalibrationCampaignBriefEntry>& entries) {
  Value list = Value::array();
  for (const auto& e : entries) {
    // The near-neutral count is written from its own member and not from the size of the list.
    // Whoever fills the entry must keep them in step: two names go with a count of 2.
    list.push_back(Value::object(
        {{"label", e.label},
         {"poi", e.poi},
         {"dominant_fit_scenario", e.dominant_fit_scenario},
         {"dominant_calibration_scenario", e.dominant_calibration_scenario},
         {"max_fit_sigma_ratio_to_baseline", cj::f64_value(e.max_fit_sigma_ratio_to_baseline)},
         {"max_calibration_mean_sigma_star_to_sigma_ratio",
          cj::f64_value(e.max_calibration_mean_sigma_star_to_sigma_ratio)},
         {"n_near_neutral_calibration_scenarios", e.n_near_neutral_calibration_scenarios},
         {"near_neutral_calibration_scenarios", cj::string_array(e.near_neutral_calibration_scenarios)}}));
  }
  parent["entries"] = std::move(list);
}

// Copies the stored labels as they are and does not check that they occur among the entries.
void serialize_brief_summary_field(Value& parent, const MeasurementCombinationCalibrationCampaignBriefSummary& s) {
  parent["aggregate"] = Value::object(
      {{"n_artifacts", s.n_artifacts},
       {"labels", cj::string_array(s.labels)},
       {"highest_fit_inflation_label", s.highest_fit_inflation_label},
       {"highest_calibration_inflation_label", s.highest_calibration_inflation_label},
       {"labels_with_near_neutral_calibration", cj::string_array(s.labels_with_near_neutral_calibration)}});
}

// Builds the whole digest from an empty object. Scalars are set here, and the nested parts are
// added by the two helpers, which write into the same object.
Value to_value(const MeasurementCombinationCalibrationCampaignDigest& digest) {
  Value o = Value::object();
  o["schema_version"] = digest.schema_version;
  o["source_schema_version"] = digest.source_schema_version;
  o["poi"] = digest.poi;
  o["ci_level"] = cj::f64_value(digest.ci_level);
  o["stability"] = digest.stability;
  o["baseline_mu_hat"] = cj::f64_value(digest.baseline_mu_hat);
  o["baseline_sigma"] = cj::f64_value(digest.baseline_sigma);
  o["dominant_fit_scenario"] = digest.dominant_fit_scenario;
  o["dominant_calibration_scenario"] = digest.dominant_calibration_scenario;
  // The aggregate goes in before the scenarios, the order in which the digest record lists them.
  serialize_digest_summary_field(o, digest.aggregate);
  serialize_digest_scenarios_field(o, digest.scenarios);
  return o;
}

// Follows the same pattern as the digest writer, with the brief's helpers for the nested parts.
Value to_value(const MeasurementCombinationCalibrationCampaignBrief& brief) {
  Value o = Value::object();
  o["schema_version"] = brief.schema_version;
  o["source_schema_version"] = brief.source_schema_version;
  o["stability"] = brief.stability;
  // The key is set whether or not there is a shared POI, so the absent case is left to
  // optional_string_value and not shown by a missing key.
  o["shared_poi"] = cj::optional_string_value(brief.shared_poi);
  o["pois"] = cj::string_array(brief.pois);
  // Here the list comes before the aggregate, the reverse of the digest, again matching the order
  // of the fields in the brief's record.
  serialize_brief_entries_field(o, brief.entries);
  serialize_brief_summary_field(o, brief.aggregate);
  return o;
}

}  // namespace qx::combination_studies::records
