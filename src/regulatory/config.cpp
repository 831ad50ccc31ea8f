// Readers of the M15 configuration; see config.hpp.
#include "regulatory/config.hpp"

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/record.hpp"

namespace qx::regulatory {

namespace json = core::json;

// Ties the configuration's C++ records to their JSON keys. Each json_describe overload builds a
// table pairing key names with member pointers, and the JSON layer picks the overload by its tag
// type. M15Config::from_json starts at the M15Config table, whose product, list and plan fields
// lead on to the smaller records. Since a record may also be given as an array, the order of the
// rows is part of the input format: new rows belong where their values should stand. Two records
// can also write themselves back as JSON.
json::Value ProductContext::to_json_value() const {
  return json::Value::object({{"program_name", program_name},
                              {"compound_name", compound_name},
                              {"indication", indication},
                              {"sponsor", sponsor}});
}

json::Value ArtifactRef::to_json_value() const {
  json::Value out = json::Value::object();
  out["artifact_type"] = artifact_type;
  out["path"] = path;
  out["sha256"] = sha256;
  // Tests whether a role is present, not whether it has text: an empty role string is still
  // written.
  if (role) out["role"] = *role;
  return out;
}

// The keys match those ProductContext::to_json_value writes, so renaming one means changing both
// places if written objects are to be read back.
const json::Record<ProductContext>& json_describe(json::Tag<ProductContext>) {
  using R = ProductContext;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The language makes this first initialisation thread-safe. The other descriptions
  // work the same way.
  static const auto r = json::record<R>("struct ProductContext")
                            .field("program_name", &R::program_name)
                            .field("compound_name", &R::compound_name)
                            .field("indication", &R::indication)
                            .field("sponsor", &R::sponsor);
  return r;
}

// The context_of_use here belongs to a single question; M15Config has its own field of the same
// name for the whole analysis. The two are read independently.
const json::Record<QuestionOfInterest>& json_describe(json::Tag<QuestionOfInterest>) {
  using R = QuestionOfInterest;
  static const auto r = json::record<R>("struct QuestionOfInterest")
                            .field("qoi_id", &R::qoi_id)
                            .field("question", &R::question)
                            .field("context_of_use", &R::context_of_use)
                            .field("model_influence", &R::model_influence)
                            .field("consequence_of_wrong_decision", &R::consequence_of_wrong_decision)
                            .field("decision_impact", &R::decision_impact);
  return r;
}

const json::Record<DatasetRef>& json_describe(json::Tag<DatasetRef>) {
  using R = DatasetRef;
  static const auto r = json::record<R>("struct DatasetRef")
                            .field("dataset_id", &R::dataset_id)
                            .field("description", &R::description)
                            .field("purpose", &R::purpose);
  return r;
}

// software_ref is an optional string, so a method without one stays distinct from a method with an
// empty one.
const json::Record<MethodRef>& json_describe(json::Tag<MethodRef>) {
  using R = MethodRef;
  static const auto r = json::record<R>("struct MethodRef")
                            .field("method_id", &R::method_id)
                            .field("description", &R::description)
                            .field("software_ref", &R::software_ref);
  return r;
}

// Of these fields check_review_plan looks only at name, which has to match the plan's primary
// author after trimming.
const json::Record<PersonRole>& json_describe(json::Tag<PersonRole>) {
  using R = PersonRole;
  static const auto r = json::record<R>("struct PersonRole")
                            .field("name", &R::name)
                            .field("role", &R::role)
                            .field("organization", &R::organization);
  return r;
}

// target is read as plain text, so a badly formed acceptance rule does not show up while the
// configuration is being read.
const json::Record<ConfigCriterion>& json_describe(json::Tag<ConfigCriterion>) {
  using R = ConfigCriterion;
  static const auto r = json::record<R>("struct ConfigCriterion")
                            .field("criterion_id", &R::criterion_id)
                            .field("description", &R::description)
                            .field("rationale", &R::rationale)
                            .field("target", &R::target)
                            .field("source", &R::source)
                            .field("applies_to_qoi", &R::applies_to_qoi);
  return r;
}

// Uses the same four keys as ArtifactRef::to_json_value. That writer leaves out an absent role,
// which is why role has to be optional on this side.
const json::Record<ArtifactRef>& json_describe(json::Tag<ArtifactRef>) {
  using R = ArtifactRef;
  static const auto r = json::record<R>("struct ArtifactRef")
                            .field("artifact_type", &R::artifact_type)
                            .field("path", &R::path)
                            .field("sha256", &R::sha256)
                            .field("role", &R::role);
  return r;
}

// Reading accepts any text for status and any names; check_review_plan later decides whether they
// are usable. A misspelt status therefore fails in the builder and not in the reader.
const json::Record<ReviewPlan>& json_describe(json::Tag<ReviewPlan>) {
  using R = ReviewPlan;
  static const auto r = json::record<R>("struct ReviewPlan")
                            .field("primary_author", &R::primary_author)
                            .field("qa_reviewer", &R::qa_reviewer)
                            .field("approver", &R::approver)
                            .field("status", &R::status);
  return r;
}

// All three values are booleans, so in the array form no type check can reveal a wrong order:
// [true, false, true] asks for the assessment table and the report but not the plan.
const json::Record<ReportingStrategy>& json_describe(json::Tag<ReportingStrategy>) {
  using R = ReportingStrategy;
  static const auto r = json::record<R>("struct ReportingStrategy")
                            .field("assessment_table_required", &R::assessment_table_required)
                            .field("map_required", &R::map_required)
                            .field("mar_required", &R::mar_required);
  return r;
}

// Each nested record is read through its own description, so a change to one, such as PersonRole,
// needs no edit here. deterministic is one of two ways to leave the time out of a plan;
// build_m15_map combines it with its own flag.
const json::Record<M15Config>& json_describe(json::Tag<M15Config>) {
  using R = M15Config;
  static const auto r = json::record<R>("struct M15Config")
                            .field("schema_version", &R::schema_version)
                            .field("deterministic", &R::deterministic)
                            .field("jurisdiction_profile", &R::jurisdiction_profile)
                            .field("product_context", &R::product_context)
                            .field("context_of_use", &R::context_of_use)
                            .field("questions_of_interest", &R::questions_of_interest)
                            .field("planned_datasets", &R::planned_datasets)
                            .field("methods", &R::methods)
                            .field("authors", &R::authors)
                            .field("technical_acceptance_criteria", &R::technical_acceptance_criteria)
                            .field("supporting_artifacts", &R::supporting_artifacts)
                            .field("review_plan", &R::review_plan)
                            .field("reporting_strategy", &R::reporting_strategy);
  return r;
}

// Names the record type and leaves the work to the JSON layer. Success means the shape is right,
// not that the values are acceptable: an unknown level word or one person in two roles still
// passes.
core::CoreResult<M15Config> M15Config::from_json(std::string_view bytes) {
  return json::from_json_bytes<M15Config>(bytes);
}

}  // namespace qx::regulatory
