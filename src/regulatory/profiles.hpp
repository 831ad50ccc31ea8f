// Jurisdiction profiles of the M15 documents and the fixed texts each profile
// sets for each kind of document: label, canonical reference, framing
// heading and text, and the mandatory sections (the regulatory vocabulary of
// the documents), with their JSON form and their Markdown block.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qx::core::json {
template <class T>
class Enum;
template <class T>
class Record;
template <class T>
struct Tag;
}  // namespace qx::core::json

namespace qx::regulatory {

// In this order: the order in which profiles are compared and listed.
enum class JurisdictionProfile : unsigned char { IchCore, EmaStep52026, FdaDraft2024 };

inline constexpr std::array<JurisdictionProfile, 3> kAllProfiles = {
    JurisdictionProfile::IchCore, JurisdictionProfile::EmaStep52026, JurisdictionProfile::FdaDraft2024};

// "ich_core", "ema_step5_2026" or "fda_draft_2024": the JSON name and the text form.
std::string_view profile_name(JurisdictionProfile profile);

enum class M15DocumentKind : unsigned char { AssessmentTable, Map, Mar };

// "assessment_table", "map" or "mar".
std::string_view document_kind_name(M15DocumentKind kind);

struct ProfileRequirements {
  std::string profile_label;
  std::string canonical_reference;
  std::string framing_heading;
  std::string framing_text;
  std::vector<std::string> mandatory_sections;

  bool operator==(const ProfileRequirements&) const = default;

  // The `profile_requirements` object of a document.
  core::json::Value to_json_value() const;
};

// The built-in texts of a profile for a document kind. Total.
ProfileRequirements profile_framing(JurisdictionProfile profile, M15DocumentKind kind);

// Appends the profile block of the Markdown renderings: label and reference,
// "## Mandatory Sections" with one bullet per section, then the framing
// heading and text; every line ends in a line feed and the block ends with
// an empty line.
void write_profile_requirements_markdown(std::string& out, const ProfileRequirements& requirements);

// JSON readers: a profile is its name as a string (or a one-key object whose
// value is null); the requirements are a record.
const core::json::Enum<JurisdictionProfile>& json_describe(core::json::Tag<JurisdictionProfile>);
const core::json::Record<ProfileRequirements>& json_describe(core::json::Tag<ProfileRequirements>);

}  // namespace qx::regulatory
