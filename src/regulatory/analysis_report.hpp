// The model analysis report ("m15_mar_v1"): for one analysis plan, one
// conclusion per question of interest, the datasets and methods executed,
// the outcome of every technical acceptance criterion, the deviations and
// limitations, the plan's governance and sign-off, and references to the
// evidence documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "regulatory/analysis_plan.hpp"
#include "regulatory/profiles.hpp"

namespace qx::regulatory {

struct MarQuestionResult {
  std::string question_id;
  std::string question_of_interest;
  std::string conclusion_status;  // "supported", "not_supported" or "inconclusive"
  std::string conclusion;
  std::vector<std::string> evidence_refs;  // "<file>#<JSON pointer>"
  bool operator==(const MarQuestionResult&) const = default;
};

struct MarDatasetResult {
  std::string dataset_id;
  std::string provenance_ref;
  bool operator==(const MarDatasetResult&) const = default;
};

struct MarMethodResult {
  std::string method_id;
  std::string status;
  std::optional<std::string> notes;  // none: left out when written
  bool operator==(const MarMethodResult&) const = default;
};

struct MarCriterionResult {
  std::string criterion_id;
  std::string status;  // "met", "not_met" or "not_evaluable"
  // The value found in the evidence, as found. A null read from a file counts
  // as none; a null found by the evaluation is kept and written as null.
  std::optional<core::json::Value> observed_value;
  std::optional<std::string> notes;  // none: left out when written
  bool operator==(const MarCriterionResult&) const = default;
};

struct MarDeviation {
  std::string deviation_id;
  std::string description;
  std::string impact_assessment;
  bool operator==(const MarDeviation&) const = default;
};

struct MarLinkedArtifacts {
  std::string assessment_table_ref;
  std::string validation_report_ref;
  std::optional<std::string> pharma_validation_ref;  // none: left out when written
  bool operator==(const MarLinkedArtifacts&) const = default;
};

struct MarArtifact {
  std::string schema_version;
  std::optional<std::string> generated_at;  // none: written as null
  std::string document_status;
  JurisdictionProfile jurisdiction_profile = JurisdictionProfile::IchCore;
  ProfileRequirements profile_requirements;
  std::string context_of_use;
  std::string based_on_map_ref;
  std::vector<MarQuestionResult> questions;
  std::vector<MarDatasetResult> executed_datasets;
  std::vector<MarMethodResult> methods_executed;
  std::vector<MarCriterionResult> criterion_results;
  std::vector<MarDeviation> deviations;
  std::vector<std::string> limitations;
  MapGovernance governance;
  SignoffPlan signoff;
  MarLinkedArtifacts linked_artifacts;
  bool operator==(const MarArtifact&) const = default;

  static core::CoreResult<MarArtifact> from_json(std::string_view bytes);
  core::json::Value to_json_value() const;
};

inline constexpr std::string_view kMarSchema = "m15_mar_v1";

const core::json::Record<MarQuestionResult>& json_describe(core::json::Tag<MarQuestionResult>);
const core::json::Record<MarDatasetResult>& json_describe(core::json::Tag<MarDatasetResult>);
const core::json::Record<MarMethodResult>& json_describe(core::json::Tag<MarMethodResult>);
const core::json::Record<MarCriterionResult>& json_describe(core::json::Tag<MarCriterionResult>);
const core::json::Record<MarDeviation>& json_describe(core::json::Tag<MarDeviation>);
const core::json::Record<MarLinkedArtifacts>& json_describe(core::json::Tag<MarLinkedArtifacts>);
const core::json::Record<MarArtifact>& json_describe(core::json::Tag<MarArtifact>);

}  // namespace qx::regulatory
