// The profile diff report ("m15_profile_diff_report_v1"): how the three
// jurisdiction profiles differ in the mandatory sections they ask of each
// kind of document, with each profile's framing texts. Written only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "regulatory/profiles.hpp"

namespace qx::regulatory {

struct SectionPresence {
  std::string section_name;
  std::vector<JurisdictionProfile> present_in_profiles;  // in profile order
  bool present_in_all_profiles = false;
};

struct ProfileView {
  JurisdictionProfile jurisdiction_profile = JurisdictionProfile::IchCore;
  std::string profile_label;
  std::string canonical_reference;
  std::string framing_heading;
  std::string framing_text;
  std::vector<std::string> mandatory_sections;
  std::vector<std::string> profile_only_sections;
  std::vector<std::string> missing_sections_vs_union;
};

struct ProfileDiffDocument {
  M15DocumentKind document_kind = M15DocumentKind::AssessmentTable;
  std::vector<std::string> common_sections;
  std::vector<SectionPresence> section_presence;
  std::vector<ProfileView> profile_views;
};

struct ProfileDiffSummary {
  std::uint64_t documents_compared = 0;
  std::uint64_t profiles_compared = 0;
  std::uint64_t sections_with_profile_specific_diff = 0;
};

struct ProfileDiffReport {
  std::optional<std::string> generated_at;  // none: written as null
  bool deterministic = false;
  JurisdictionProfile selected_profile = JurisdictionProfile::IchCore;
  std::vector<JurisdictionProfile> compared_profiles;
  std::string source_config_sha256;
  std::vector<ProfileDiffDocument> documents;
  ProfileDiffSummary summary;

  // The document with "schema_version" "m15_profile_diff_report_v1".
  core::json::Value to_json_value() const;
};

// Compares the built-in texts of the three profiles for one kind of document:
// the sections all of them ask for (in the first profile's order), the union
// in order of first appearance, and each profile's own and missing sections.
ProfileDiffDocument build_profile_diff(M15DocumentKind kind);

// The report over the three kinds; the configuration gives only the selected
// profile, the determinism and the digest.
ProfileDiffReport build_profile_diff_report(JurisdictionProfile selected, bool deterministic,
                                            std::optional<std::string> generated_at, std::string source_config_sha256);

}  // namespace qx::regulatory
