// Reader and writer of the assessment table; see assessment_table.hpp.
#include "regulatory/assessment_table.hpp"

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/record.hpp"
#include "core/json/value_builders.hpp"

namespace qx::regulatory {

namespace json = core::json;

// The record is built on the first call and kept for the life of the program, so the returned
// reference stays valid. It serves reading only: to_json_value lists the keys by hand, so a new or
// renamed member has to be changed in both places.
const json::Record<AssessmentEntry>& json_describe(json::Tag<AssessmentEntry>) {
  using R = AssessmentEntry;
  static const auto r = json::record<R>("struct AssessmentEntry")
                            .field("qoi_id", &R::qoi_id)
                            .field("question_of_interest", &R::question_of_interest)
                            .field("context_of_use", &R::context_of_use)
                            .field("model_influence", &R::model_influence)
                            .field("consequence_of_wrong_decision", &R::consequence_of_wrong_decision)
                            .field("model_impact", &R::model_impact)
                            .field("model_risk", &R::model_risk)
                            .field("recommended_reporting_level", &R::recommended_reporting_level)
                            .field("justification", &R::justification)
                            .field("evidence_refs", &R::evidence_refs)
                            .field("review_notes", &R::review_notes);
  return r;
}

// The totals are read as stored; nothing here recomputes them from the entries.
const json::Record<AssessmentSummary>& json_describe(json::Tag<AssessmentSummary>) {
  using R = AssessmentSummary;
  static const auto r = json::record<R>("struct AssessmentSummary")
                            .field("n_entries", &R::n_entries)
                            .field("highest_model_impact", &R::highest_model_impact)
                            .field("highest_model_risk", &R::highest_model_risk)
                            .field("unresolved_items", &R::unresolved_items);
  return r;
}

// The keys must match those set in to_json_value below, or a table written by this program could
// not be read back in full.
const json::Record<AssessmentTableArtifact>& json_describe(json::Tag<AssessmentTableArtifact>) {
  using R = AssessmentTableArtifact;
  static const auto r = json::record<R>("struct AssessmentTableArtifact")
                            .field("schema_version", &R::schema_version)
                            .field("generated_at", &R::generated_at)
                            .field("deterministic", &R::deterministic)
                            .field("jurisdiction_profile", &R::jurisdiction_profile)
                            .field("profile_requirements", &R::profile_requirements)
                            .field("source_config_sha256", &R::source_config_sha256)
                            .field("product_context", &R::product_context)
                            .field("entries", &R::entries)
                            .field("summary", &R::summary)
                            .field("review_status", &R::review_status);
  return r;
}

// schema_version is read like any other string and is not compared with kAssessmentTableSchema
// here. A caller that cares about the version has to check it.
core::CoreResult<AssessmentTableArtifact> AssessmentTableArtifact::from_json(std::string_view bytes) {
  return json::from_json_bytes<AssessmentTableArtifact>(bytes);
}

// The bundle builder renders this value and compares it with the supplied file byte for byte. A
// changed key, type or null rule therefore makes existing tables count as different.
json::Value AssessmentTableArtifact::to_json_value() const {
  json::Value out = json::Value::object();
  out["schema_version"] = schema_version;
  // The key is present even without a time, then holding null; review_notes follows the other rule
  // and disappears.
  out["generated_at"] = json::optional_string_value(generated_at);
  out["deterministic"] = deterministic;
  out["jurisdiction_profile"] = profile_name(jurisdiction_profile);
  out["profile_requirements"] = profile_requirements.to_json_value();
  out["source_config_sha256"] = source_config_sha256;
  out["product_context"] = product_context.to_json_value();
  // Starting from an explicit array makes a table without entries write an empty list. Entries
  // keep their vector order, which for a built table is the order of the questions in the
  // configuration.
  json::Value list = json::Value::array();
  for (const auto& e : entries) {
    json::Value entry = json::Value::object();
    entry["qoi_id"] = e.qoi_id;
    entry["question_of_interest"] = e.question_of_interest;
    entry["context_of_use"] = e.context_of_use;
    entry["model_influence"] = e.model_influence;
    entry["consequence_of_wrong_decision"] = e.consequence_of_wrong_decision;
    entry["model_impact"] = e.model_impact;
    entry["model_risk"] = e.model_risk;
    entry["recommended_reporting_level"] = e.recommended_reporting_level;
    entry["justification"] = e.justification;
    // An entry without references still gets the key, with an empty array.
    json::Value refs = json::Value::array();
    for (const auto& ref : e.evidence_refs) refs.push_back(ref.to_json_value());
    entry["evidence_refs"] = std::move(refs);
    // Only an unset optional drops the key. A list that is set but empty, as a file may contain,
    // is written as an empty array.
    if (e.review_notes) entry["review_notes"] = *e.review_notes;
    list.push_back(std::move(entry));
  }
  out["entries"] = std::move(list);
  // The numbers come from the stored summary and not from entries.size(), so a table that was read
  // and written again keeps the counts it came with.
  out["summary"] = json::Value::object({{"n_entries", summary.n_entries},
                                       {"highest_model_impact", summary.highest_model_impact},
                                       {"highest_model_risk", summary.highest_model_risk},
                                       {"unresolved_items", summary.unresolved_items}});
  out["review_status"] = review_status;
  return out;
}

}  // namespace qx::regulatory
