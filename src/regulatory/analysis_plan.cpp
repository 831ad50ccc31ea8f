// Reader and writer of the model analysis plan; see analysis_plan.hpp.
#include "regulatory/analysis_plan.hpp"

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/record.hpp"
#include "core/json/value_builders.hpp"

namespace qx::regulatory {

namespace json = core::json;

// Called by the writers of both the plan and the report, so a changed key alters both documents.
// The keys must stay the same as in the MapGovernance record below, and all three are written even
// when a list is empty.
json::Value MapGovernance::to_json_value() const {
  return json::Value::object({{"authors", authors}, {"reviewers", reviewers}, {"approvers", approvers}});
}

// Also shared by the plan and the report. The status is written as it is held, with no check here
// that it is one of the expected words.
json::Value SignoffPlan::to_json_value() const {
  return json::Value::object(
      {{"primary_author", primary_author}, {"qa_reviewer", qa_reviewer}, {"approver", approver}, {"status", status}});
}

// The unnamed Tag argument only selects the overload. The record is a function-local static: it is
// built on the first call, its initialization is thread-safe, and the returned reference stays
// valid for later calls.
const json::Record<MapQuestionRef>& json_describe(json::Tag<MapQuestionRef>) {
  using R = MapQuestionRef;
  static const auto r = json::record<R>("struct MapQuestionRef")
                            .field("question_id", &R::question_id)
                            .field("question_of_interest", &R::question_of_interest);
  return r;
}

// applies_to_question_ids is the one optional member here; MapArtifact::to_json_value leaves its
// key out when it is unset.
const json::Record<MapCriterion>& json_describe(json::Tag<MapCriterion>) {
  using R = MapCriterion;
  static const auto r = json::record<R>("struct MapCriterion")
                            .field("criterion_id", &R::criterion_id)
                            .field("description", &R::description)
                            .field("acceptance_rule", &R::acceptance_rule)
                            .field("applies_to_question_ids", &R::applies_to_question_ids);
  return r;
}

// These keys pair with MapGovernance::to_json_value; renaming one on one side only would stop
// written text from matching this record.
const json::Record<MapGovernance>& json_describe(json::Tag<MapGovernance>) {
  using R = MapGovernance;
  static const auto r = json::record<R>("struct MapGovernance")
                            .field("authors", &R::authors)
                            .field("reviewers", &R::reviewers)
                            .field("approvers", &R::approvers);
  return r;
}

// Keep these keys in step with SignoffPlan::to_json_value, which spells them out separately.
const json::Record<SignoffPlan>& json_describe(json::Tag<SignoffPlan>) {
  using R = SignoffPlan;
  static const auto r = json::record<R>("struct SignoffPlan")
                            .field("primary_author", &R::primary_author)
                            .field("qa_reviewer", &R::qa_reviewer)
                            .field("approver", &R::approver)
                            .field("status", &R::status);
  return r;
}

// This type has no writer of its own: its object is put together at the end of
// MapArtifact::to_json_value, so a new reference must be added there too.
const json::Record<MapLinkedArtifacts>& json_describe(json::Tag<MapLinkedArtifacts>) {
  using R = MapLinkedArtifacts;
  static const auto r = json::record<R>("struct MapLinkedArtifacts")
                            .field("assessment_table_ref", &R::assessment_table_ref)
                            .field("validation_report_ref", &R::validation_report_ref);
  return r;
}

// The record and MapArtifact::to_json_value list the same thirteen keys in the same order but are
// maintained by hand. A new member needs an entry in both.
const json::Record<MapArtifact>& json_describe(json::Tag<MapArtifact>) {
  using R = MapArtifact;
  static const auto r = json::record<R>("struct MapArtifact")
                            .field("schema_version", &R::schema_version)
                            .field("generated_at", &R::generated_at)
                            .field("document_status", &R::document_status)
                            .field("jurisdiction_profile", &R::jurisdiction_profile)
                            .field("profile_requirements", &R::profile_requirements)
                            .field("context_of_use", &R::context_of_use)
                            .field("questions", &R::questions)
                            .field("planned_datasets", &R::planned_datasets)
                            .field("methods", &R::methods)
                            .field("technical_acceptance_criteria", &R::technical_acceptance_criteria)
                            .field("governance", &R::governance)
                            .field("signoff", &R::signoff)
                            .field("linked_artifacts", &R::linked_artifacts);
  return r;
}

// Returns either the plan or the error from reading the bytes. Nothing is checked afterwards, so a
// caller that depends on schema_version being kMapSchema has to compare it itself.
core::CoreResult<MapArtifact> MapArtifact::from_json(std::string_view bytes) {
  return json::from_json_bytes<MapArtifact>(bytes);
}

// Builds the value member by member because unset optionals are not all treated alike: some become
// null, others lose their key.
json::Value MapArtifact::to_json_value() const {
  json::Value out = json::Value::object();
  out["schema_version"] = schema_version;
  // The key is present even without a time; its value is then null.
  out["generated_at"] = json::optional_string_value(generated_at);
  out["document_status"] = document_status;
  // The enum is written by name, which has to be a name the reader accepts for the plan to be read
  // back.
  out["jurisdiction_profile"] = profile_name(jurisdiction_profile);
  out["profile_requirements"] = profile_requirements.to_json_value();
  out["context_of_use"] = context_of_use;
  // Starting from an explicit array means a plan without questions still writes an empty list. The
  // lists below follow the same pattern.
  json::Value qs = json::Value::array();
  for (const auto& q : questions) {
    qs.push_back(
        json::Value::object({{"question_id", q.question_id}, {"question_of_interest", q.question_of_interest}}));
  }
  // Moved to avoid copying the whole array; qs is not used after this.
  out["questions"] = std::move(qs);
  json::Value ds = json::Value::array();
  for (const auto& d : planned_datasets) {
    ds.push_back(
        json::Value::object({{"dataset_id", d.dataset_id}, {"description", d.description}, {"purpose", d.purpose}}));
  }
  out["planned_datasets"] = std::move(ds);
  json::Value ms = json::Value::array();
  for (const auto& m : methods) {
    json::Value method = json::Value::object({{"method_id", m.method_id}, {"description", m.description}});
    // Without a software_ref the method has just two keys, not a third one holding null.
    if (m.software_ref) method["software_ref"] = *m.software_ref;
    ms.push_back(std::move(method));
  }
  out["methods"] = std::move(ms);
  json::Value cs = json::Value::array();
  for (const auto& c : technical_acceptance_criteria) {
    json::Value criterion = json::Value::object(
        {{"criterion_id", c.criterion_id}, {"description", c.description}, {"acceptance_rule", c.acceptance_rule}});
    // The test is for presence, not for content: an empty list that is set is still written, while
    // an unset one gives a criterion with three keys.
    if (c.applies_to_question_ids) criterion["applies_to_question_ids"] = *c.applies_to_question_ids;
    cs.push_back(std::move(criterion));
  }
  out["technical_acceptance_criteria"] = std::move(cs);
  out["governance"] = governance.to_json_value();
  out["signoff"] = signoff.to_json_value();
  // Unlike the optional members of methods and criteria, an unset validation_report_ref keeps its
  // key and is written as null.
  out["linked_artifacts"] =
      json::Value::object({{"assessment_table_ref", linked_artifacts.assessment_table_ref},
                           {"validation_report_ref", json::optional_string_value(linked_artifacts.validation_report_ref)}});
  return out;
}

}  // namespace qx::regulatory
