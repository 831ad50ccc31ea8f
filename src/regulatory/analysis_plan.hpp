// The model analysis plan ("m15_map_v1"): the questions the model is to
// answer, the planned datasets and methods, the technical acceptance
// criteria, the people responsible and the sign-off state, linked back to
// the assessment table it was derived from. Its governance and sign-off
// records are shared with the model analysis report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "regulatory/config.hpp"
#include "regulatory/profiles.hpp"

namespace qx::regulatory {

struct MapQuestionRef {
  std::string question_id;
  std::string question_of_interest;
  bool operator==(const MapQuestionRef&) const = default;
};

struct MapCriterion {
  std::string criterion_id;
  std::string description;
  std::string acceptance_rule;  // evaluated when the report is built (regulatory/acceptance_rule.hpp)
  std::optional<std::vector<std::string>> applies_to_question_ids;  // none: left out when written
  bool operator==(const MapCriterion&) const = default;
};

struct MapGovernance {
  std::vector<std::string> authors;
  std::vector<std::string> reviewers;
  std::vector<std::string> approvers;
  bool operator==(const MapGovernance&) const = default;
  core::json::Value to_json_value() const;
};

struct SignoffPlan {
  std::string primary_author;
  std::string qa_reviewer;
  std::string approver;
  std::string status;  // "draft", "reviewed" or "approved" as the builders write it
  bool operator==(const SignoffPlan&) const = default;
  core::json::Value to_json_value() const;
};

struct MapLinkedArtifacts {
  std::string assessment_table_ref;
  std::optional<std::string> validation_report_ref;  // none: written as null
  bool operator==(const MapLinkedArtifacts&) const = default;
};

struct MapArtifact {
  std::string schema_version;
  std::optional<std::string> generated_at;  // none: written as null
  std::string document_status;
  JurisdictionProfile jurisdiction_profile = JurisdictionProfile::IchCore;
  ProfileRequirements profile_requirements;
  std::string context_of_use;
  std::vector<MapQuestionRef> questions;
  std::vector<DatasetRef> planned_datasets;
  std::vector<MethodRef> methods;
  std::vector<MapCriterion> technical_acceptance_criteria;
  MapGovernance governance;
  SignoffPlan signoff;
  MapLinkedArtifacts linked_artifacts;
  bool operator==(const MapArtifact&) const = default;

  static core::CoreResult<MapArtifact> from_json(std::string_view bytes);
  core::json::Value to_json_value() const;
};

inline constexpr std::string_view kMapSchema = "m15_map_v1";

const core::json::Record<MapQuestionRef>& json_describe(core::json::Tag<MapQuestionRef>);
const core::json::Record<MapCriterion>& json_describe(core::json::Tag<MapCriterion>);
const core::json::Record<MapGovernance>& json_describe(core::json::Tag<MapGovernance>);
const core::json::Record<SignoffPlan>& json_describe(core::json::Tag<SignoffPlan>);
const core::json::Record<MapLinkedArtifacts>& json_describe(core::json::Tag<MapLinkedArtifacts>);
const core::json::Record<MapArtifact>& json_describe(core::json::Tag<MapArtifact>);

}  // namespace qx::regulatory
