// Reader and writer of the model analysis report; see analysis_report.hpp.
#include "regulatory/analysis_report.hpp"

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/record.hpp"
#include "core/json/value_builders.hpp"

namespace qx::regulatory {

namespace json = core::json;

// As for the plan's records, the Tag argument only selects the overload, and the static record is
// built once and shared by later calls through the returned reference.
const json::Record<MarQuestionResult>& json_describe(json::Tag<MarQuestionResult>) {
  using R = MarQuestionResult;
  static const auto r = json::record<R>("struct MarQuestionResult")
                            .field("question_id", &R::question_id)
                            .field("question_of_interest", &R::question_of_interest)
                            .field("conclusion_status", &R::conclusion_status)
                            .field("conclusion", &R::conclusion)
                            .field("evidence_refs", &R::evidence_refs);
  return r;
}

// Holds only the dataset's id and where its provenance is found; the plan's description and
// purpose are not repeated in the report.
const json::Record<MarDatasetResult>& json_describe(json::Tag<MarDatasetResult>) {
  using R = MarDatasetResult;
  static const auto r = json::record<R>("struct MarDatasetResult")
                            .field("dataset_id", &R::dataset_id)
                            .field("provenance_ref", &R::provenance_ref);
  return r;
}

// notes may be unset, in which case the writer below leaves out its key.
const json::Record<MarMethodResult>& json_describe(json::Tag<MarMethodResult>) {
  using R = MarMethodResult;
  static const auto r = json::record<R>("struct MarMethodResult")
                            .field("method_id", &R::method_id)
                            .field("status", &R::status)
                            .field("notes", &R::notes);
  return r;
}

// evaluate_acceptance_rule fills status and notes, and observed_value when the path leads to a
// value. That value can be of any JSON type, not just a string.
const json::Record<MarCriterionResult>& json_describe(json::Tag<MarCriterionResult>) {
  using R = MarCriterionResult;
  static const auto r = json::record<R>("struct MarCriterionResult")
                            .field("criterion_id", &R::criterion_id)
                            .field("status", &R::status)
                            .field("observed_value", &R::observed_value)
                            .field("notes", &R::notes);
  return r;
}

// All three members are written unconditionally, so a deviation has the same keys whatever its
// texts hold.
const json::Record<MarDeviation>& json_describe(json::Tag<MarDeviation>) {
  using R = MarDeviation;
  static const auto r = json::record<R>("struct MarDeviation")
                            .field("deviation_id", &R::deviation_id)
                            .field("description", &R::description)
                            .field("impact_assessment", &R::impact_assessment);
  return r;
}

// pharma_validation_ref may be unset and is then left out when written; the other two references
// are always written.
const json::Record<MarLinkedArtifacts>& json_describe(json::Tag<MarLinkedArtifacts>) {
  using R = MarLinkedArtifacts;
  static const auto r = json::record<R>("struct MarLinkedArtifacts")
                            .field("assessment_table_ref", &R::assessment_table_ref)
                            .field("validation_report_ref", &R::validation_report_ref)
                            .field("pharma_validation_ref", &R::pharma_validation_ref);
  return r;
}

// The same sixteen keys, in the same order, are set in MarArtifact::to_json_value. The two lists
// are separate, so a member added to one must be added to the other or it will be lost on writing
// or not known on reading.
const json::Record<MarArtifact>& json_describe(json::Tag<MarArtifact>) {
  using R = MarArtifact;
  static const auto r = json::record<R>("struct MarArtifact")
                            .field("schema_version", &R::schema_version)
                            .field("generated_at", &R::generated_at)
                            .field("document_status", &R::document_status)
                            .field("jurisdiction_profile", &R::jurisdiction_profile)
                            .field("profile_requirements", &R::profile_requirements)
                            .field("context_of_use", &R::context_of_use)
                            .field("based_on_map_ref", &R::based_on_map_ref)
                            .field("questions", &R::questions)
                            .field("executed_datasets", &R::executed_datasets)
                            .field("methods_executed", &R::methods_executed)
                            .field("criterion_results", &R::criterion_results)
                            .field("deviations", &R::deviations)
                            .field("limitations", &R::limitations)
                            .field("governance", &R::governance)
                            .field("signoff", &R::signoff)
                            .field("linked_artifacts", &R::linked_artifacts);
  return r;
}

// Hands back the report or the error of the read unchanged; no rule between members, such as a
// result's criterion_id matching the plan, is tested here.
core::CoreResult<MarArtifact> MarArtifact::from_json(std::string_view bytes) {
  return json::from_json_bytes<MarArtifact>(bytes);
}

// Optional members are handled one by one: generated_at becomes null when unset, while the notes,
// observed values and pharma_validation_ref drop their keys. Changing one treatment changes the
// written form of the report.
json::Value MarArtifact::to_json_value() const {
  json::Value out = json::Value::object();
  out["schema_version"] = schema_version;
  out["generated_at"] = json::optional_string_value(generated_at);
  out["document_status"] = document_status;
  // Written as the profile's name, the same conversion the plan uses, so both documents spell a
  // profile alike.
  out["jurisdiction_profile"] = profile_name(jurisdiction_profile);
  out["profile_requirements"] = profile_requirements.to_json_value();
  out["context_of_use"] = context_of_use;
  out["based_on_map_ref"] = based_on_map_ref;
  // Each list is built as an explicit array, so an empty one is written as a list without items,
  // and is then moved into out to spare a copy.
  json::Value qs = json::Value::array();
  for (const auto& q : questions) {
    qs.push_back(json::Value::object({{"question_id", q.question_id},
                                      {"question_of_interest", q.question_of_interest},
                                      {"conclusion_status", q.conclusion_status},
                                      {"conclusion", q.conclusion},
                                      {"evidence_refs", q.evidence_refs}}));
  }
  out["questions"] = std::move(qs);
  json::Value ds = json::Value::array();
  for (const auto& d : executed_datasets) {
    ds.push_back(json::Value::object({{"dataset_id", d.dataset_id}, {"provenance_ref", d.provenance_ref}}));
  }
  out["executed_datasets"] = std::move(ds);
  json::Value ms = json::Value::array();
  for (const auto& m : methods_executed) {
    json::Value method = json::Value::object({{"method_id", m.method_id}, {"status", m.status}});
    // A method without notes is written with method_id and status alone; notes that are set but
    // empty are still written.
    if (m.notes) method["notes"] = *m.notes;
    ms.push_back(std::move(method));
  }
  out["methods_executed"] = std::move(ms);
  json::Value cs = json::Value::array();
  // A rule that could not be evaluated gives criterion_id, status and notes; one that found a
  // value gives observed_value as well.
  for (const auto& c : criterion_results) {
    json::Value result = json::Value::object({{"criterion_id", c.criterion_id}, {"status", c.status}});
    // Tests whether a value was recorded, not what it is. A JSON null found in the evidence is
    // therefore written as null, which keeps it apart from a value that was missing altogether.
    if (c.observed_value) result["observed_value"] = *c.observed_value;
    if (c.notes) result["notes"] = *c.notes;
    cs.push_back(std::move(result));
  }
  out["criterion_results"] = std::move(cs);
  // Built even when there are no deviations, so the report then shows an empty list instead of
  // lacking the key.
  json::Value devs = json::Value::array();
  for (const auto& d : deviations) {
    devs.push_back(json::Value::object(
        {{"deviation_id", d.deviation_id}, {"description", d.description}, {"impact_assessment", d.impact_assessment}}));
  }
  out["deviations"] = std::move(devs);
  out["limitations"] = limitations;
  // Governance and sign-off use the plan's record types and their writers, which keeps these two
  // sections identical in form in both documents.
  out["governance"] = governance.to_json_value();
  out["signoff"] = signoff.to_json_value();
  // validation_report_ref is written directly here, whereas the plan may write null for it.
  json::Value links = json::Value::object({{"assessment_table_ref", linked_artifacts.assessment_table_ref},
                                           {"validation_report_ref", linked_artifacts.validation_report_ref}});
  // Added before links is moved into out on the next line; after the move links must not be
  // changed or read. With no pharma validation the object has two keys.
  if (linked_artifacts.pharma_validation_ref) links["pharma_validation_ref"] = *linked_artifacts.pharma_validation_ref;
  out["linked_artifacts"] = std::move(links);
  return out;
}

}  // namespace qx::regulatory
