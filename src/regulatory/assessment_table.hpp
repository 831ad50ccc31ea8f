// The assessment table ("m15_assessment_table_v1"): for every question of
// interest the model-risk rating, the recommended reporting level, its
// justification, the evidence files and any open review notes, with a
// summary and the review status. Written as a JSON value whose objects hold
// their keys in byte order, read back by the plan, report and bundle
// commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "regulatory/config.hpp"
#include "regulatory/profiles.hpp"

namespace qx::regulatory {

struct AssessmentEntry {
  std::string qoi_id;
  std::string question_of_interest;
  std::string context_of_use;
  std::string model_influence;
  std::string consequence_of_wrong_decision;
  std::string model_impact;
  std::string model_risk;
  std::string recommended_reporting_level;
  std::string justification;
  std::vector<ArtifactRef> evidence_refs;
  std::optional<std::vector<std::string>> review_notes;  // none: left out when written
  bool operator==(const AssessmentEntry&) const = default;
};

struct AssessmentSummary {
  std::uint64_t n_entries = 0;
  std::string highest_model_impact;
  std::string highest_model_risk;
  std::uint64_t unresolved_items = 0;
  bool operator==(const AssessmentSummary&) const = default;
};

struct AssessmentTableArtifact {
  std::string schema_version;
  std::optional<std::string> generated_at;  // none: written as null
  bool deterministic = false;
  JurisdictionProfile jurisdiction_profile = JurisdictionProfile::IchCore;
  ProfileRequirements profile_requirements;
  std::string source_config_sha256;
  ProductContext product_context;
  std::vector<AssessmentEntry> entries;
  AssessmentSummary summary;
  std::string review_status;
  bool operator==(const AssessmentTableArtifact&) const = default;

  // The whole file's bytes; types are checked, values are not.
  static core::CoreResult<AssessmentTableArtifact> from_json(std::string_view bytes);
  core::json::Value to_json_value() const;
};

inline constexpr std::string_view kAssessmentTableSchema = "m15_assessment_table_v1";

const core::json::Record<AssessmentEntry>& json_describe(core::json::Tag<AssessmentEntry>);
const core::json::Record<AssessmentSummary>& json_describe(core::json::Tag<AssessmentSummary>);
const core::json::Record<AssessmentTableArtifact>& json_describe(core::json::Tag<AssessmentTableArtifact>);

}  // namespace qx::regulatory
