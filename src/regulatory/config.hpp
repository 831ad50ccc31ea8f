// The M15 configuration ("m15_config_v1"): the analyst's description of one
// model-informed analysis (product, context of use, questions of interest,
// datasets, methods, authors, acceptance criteria, supporting files, review
// plan and reporting strategy) with the jurisdiction profile that frames the
// documents. Read only; a configuration is identified by its exact bytes.
//
// Records are read as JSON objects (keys matched exactly, unknown keys
// skipped, repeated keys refused, the first missing required key reported)
// or as arrays of their field values in declared order. The reader checks
// types only; the value rules are the builders' (regulatory/checks.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "regulatory/profiles.hpp"

namespace qx::regulatory {

struct ProductContext {
  std::string program_name;
  std::string compound_name;
  std::string indication;
  std::string sponsor;
  bool operator==(const ProductContext&) const = default;

  core::json::Value to_json_value() const;
};

struct QuestionOfInterest {
  std::string qoi_id;
  std::string question;
  std::string context_of_use;
  std::string model_influence;                // a level word, checked when the table is built
  std::string consequence_of_wrong_decision;  // likewise
  std::string decision_impact;                // likewise
};

struct DatasetRef {
  std::string dataset_id;
  std::string description;
  std::string purpose;
  bool operator==(const DatasetRef&) const = default;
};

struct MethodRef {
  std::string method_id;
  std::string description;
  std::optional<std::string> software_ref;
  bool operator==(const MethodRef&) const = default;
};

struct PersonRole {
  std::string name;
  std::string role;
  std::optional<std::string> organization;
};

struct ConfigCriterion {
  std::string criterion_id;
  std::string description;
  std::string rationale;
  std::string target;  // the acceptance rule, carried unread into the plan
  std::string source;
  std::vector<std::string> applies_to_qoi;
};

// A file that a document rests on: its kind, where it is, its SHA-256 and
// optionally what it serves for.
struct ArtifactRef {
  std::string artifact_type;
  std::string path;
  std::string sha256;
  std::optional<std::string> role;
  bool operator==(const ArtifactRef&) const = default;

  // An object with `artifact_type`, `path`, `sha256` and, only when there
  // is a role, `role` (never null).
  core::json::Value to_json_value() const;
};

struct ReviewPlan {
  std::string primary_author;
  std::string qa_reviewer;
  std::string approver;
  std::string status;
};

struct ReportingStrategy {
  bool assessment_table_required = false;
  bool map_required = false;
  bool mar_required = false;
};

struct M15Config {
  std::string schema_version;
  bool deterministic = false;
  JurisdictionProfile jurisdiction_profile = JurisdictionProfile::IchCore;
  ProductContext product_context;
  std::string context_of_use;
  std::vector<QuestionOfInterest> questions_of_interest;
  std::vector<DatasetRef> planned_datasets;
  std::vector<MethodRef> methods;
  std::vector<PersonRole> authors;
  std::vector<ConfigCriterion> technical_acceptance_criteria;
  std::vector<ArtifactRef> supporting_artifacts;
  ReviewPlan review_plan;
  ReportingStrategy reporting_strategy;

  // The whole file's bytes: one record, then only white space. The
  // schema_version is not looked at here. Fails with the JSON reader's error.
  static core::CoreResult<M15Config> from_json(std::string_view bytes);
};

inline constexpr std::string_view kM15ConfigSchema = "m15_config_v1";

const core::json::Record<ProductContext>& json_describe(core::json::Tag<ProductContext>);
const core::json::Record<QuestionOfInterest>& json_describe(core::json::Tag<QuestionOfInterest>);
const core::json::Record<DatasetRef>& json_describe(core::json::Tag<DatasetRef>);
const core::json::Record<MethodRef>& json_describe(core::json::Tag<MethodRef>);
const core::json::Record<PersonRole>& json_describe(core::json::Tag<PersonRole>);
const core::json::Record<ConfigCriterion>& json_describe(core::json::Tag<ConfigCriterion>);
const core::json::Record<ArtifactRef>& json_describe(core::json::Tag<ArtifactRef>);
const core::json::Record<ReviewPlan>& json_describe(core::json::Tag<ReviewPlan>);
const core::json::Record<ReportingStrategy>& json_describe(core::json::Tag<ReportingStrategy>);
const core::json::Record<M15Config>& json_describe(core::json::Tag<M15Config>);

}  // namespace qx::regulatory
