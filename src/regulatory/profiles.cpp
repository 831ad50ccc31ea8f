// The profile texts and their JSON and Markdown forms; see profiles.hpp.
#include "regulatory/profiles.hpp"

#include "core/json/enums.hpp"
#include "core/json/record.hpp"

namespace qx::regulatory {

namespace {

// Holds the fixed wording of each profile and serves it as names, requirement records, JSON and
// Markdown. The texts sit in one constant table, with a row per profile and, within a row, a
// heading and a text per document kind; the enum values serve as indexes into both.
// profile_framing copies the chosen texts into a record and adds the mandatory sections, and the
// JSON and Markdown writers work from that record. The description functions at the end define how
// the same types are read from JSON.
struct ProfileTexts {
  std::string_view name;
  std::string_view label;
  std::string_view reference;
  // Framing heading and text by document kind.
  std::array<std::string_view, 3> heading;
  std::array<std::string_view, 3> text;
};

// The rows must follow the order of JurisdictionProfile, and the inner lists that of
// M15DocumentKind. Nothing checks this at compile time: a swapped row would silently give one
// profile the texts of another.
constexpr ProfileTexts kProfiles[] = {
    {"ich_core",
     "ICH Core",
     "ICH M15 core cross-jurisdiction framing for model-informed drug development reporting.",
     {"ICH Core Assessment Framing", "ICH Core Planning Framing", "ICH Core Results Framing"},
     {"Use cross-jurisdiction ICH wording for the question of interest, context of use, model influence, and "
      "consequence framing.",
      "Frame the MAP as a frozen, cross-jurisdiction analysis plan with explicit technical criteria and governance.",
      "Frame results as evidence-based support statements linked back to the frozen MAP and deterministic "
      "validation evidence."}},
    {"ema_step5_2026",
     "EMA Step 5 (2026)",
     "EMA Step 5 alignment for the ICH M15 guideline effective in the EU from July 23, 2026.",
     {"EMA Step 5 Assessment Framing", "EMA Step 5 Planning Framing", "EMA Step 5 Results Framing"},
     {"Emphasize EU reviewer-readiness, context of use in the clinical pharmacology dossier, and explicit "
      "traceability for Step 5 review.",
      "Emphasize planned evidence, governance, and dossier-oriented wording consistent with EMA Step 5 positioning.",
      "Emphasize review-ready conclusions, deviations, and limitations suitable for EMA-oriented briefing and "
      "dossier assembly."}},
    {"fda_draft_2024",
     "FDA Draft Guidance (2024)",
     "FDA draft guidance framing for M15 general principles for model-informed drug development.",
     {"FDA Draft Guidance Assessment Framing", "FDA Draft Guidance Planning Framing",
      "FDA Draft Guidance Results Framing"},
     {"Emphasize draft-guidance framing, decision consequence, and explicit qualification boundaries for "
      "FDA-facing evidence narratives.",
      "Emphasize planning language aligned with FDA draft expectations for context of use, methods, and acceptance "
      "criteria.",
      "Emphasize evidence-bounded conclusions, limitations, and deviations suitable for FDA draft-guidance review "
      "expectations."}},
};

// The enum value is the row index, so FdaDraft2024, with value 2, picks the third row. The
// argument must be one of the enumerators, as there is no range check.
const ProfileTexts& texts_of(JurisdictionProfile profile) { return kProfiles[static_cast<std::size_t>(profile)]; }

}  // namespace

// The view points into a string literal and so stays valid for the whole run of the program.
std::string_view profile_name(JurisdictionProfile profile) { return texts_of(profile).name; }

std::string_view document_kind_name(M15DocumentKind kind) {
  switch (kind) {
    case M15DocumentKind::AssessmentTable:
      return "assessment_table";
    case M15DocumentKind::Map:
      return "map";
    case M15DocumentKind::Mar:
      return "mar";
  }
  // Reached only by a value that is none of the enumerators; the switch covers the three kinds.
  return "";
}

// Copies the table's views into owned strings, so a caller may change its record without touching
// the built-in texts.
ProfileRequirements profile_framing(JurisdictionProfile profile, M15DocumentKind kind) {
  const ProfileTexts& t = texts_of(profile);
  const auto k = static_cast<std::size_t>(kind);
  ProfileRequirements out;
  out.profile_label = t.label;
  out.canonical_reference = t.reference;
  out.framing_heading = t.heading[k];
  out.framing_text = t.text[k];
  switch (kind) {
    case M15DocumentKind::AssessmentTable:
      // The framing heading is itself a mandatory section here, and it differs by profile. This is
      // the one source of differences between profiles in the section lists; the other two kinds
      // use fixed lists. The explicit std::string is needed because a string_view does not convert
      // to one implicitly.
      out.mandatory_sections = {"Questions of Interest", "Mandatory Sections", std::string(t.heading[k]),
                                "Evidence Refs"};
      break;
    case M15DocumentKind::Map:
      // The names match the headings written by render_map_markdown and are the same for each
      // profile.
      out.mandatory_sections = {"Questions", "Planned Datasets", "Methods", "Technical Acceptance Criteria",
                                "Governance"};
      break;
    case M15DocumentKind::Mar:
      // The names match the headings written by render_mar_markdown.
      out.mandatory_sections = {"Question Conclusions", "Criterion Results", "Deviations", "Governance",
                                "Linked Artifacts"};
      break;
  }
  return out;
}

// The keys are the same five that the record description below reads; change both together, or
// written documents will no longer match the reader.
core::json::Value ProfileRequirements::to_json_value() const {
  core::json::Value out = core::json::Value::object();
  out["profile_label"] = profile_label;
  out["canonical_reference"] = canonical_reference;
  out["framing_heading"] = framing_heading;
  out["framing_text"] = framing_text;
  out["mandatory_sections"] = mandatory_sections;
  return out;
}

void write_profile_requirements_markdown(std::string& out, const ProfileRequirements& r) {
  out += "- Profile label: " + r.profile_label + "\n";
  out += "- Canonical reference: " + r.canonical_reference + "\n";
  // The leading line feed closes the bullet list above with an empty line before the heading.
  out += "\n## Mandatory Sections\n\n";
  for (const auto& section : r.mandatory_sections) out += "- " + section + "\n";
  out += "\n## " + r.framing_heading + "\n\n";
  // The second line feed makes the closing empty line. Callers go straight on with their next
  // heading or paragraph and count on it.
  out += r.framing_text + "\n\n";
}

const core::json::Enum<JurisdictionProfile>& json_describe(core::json::Tag<JurisdictionProfile>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Initialisation of a local static is thread-safe in C++.
  static const auto e = [] {
    core::json::Enum<JurisdictionProfile> en("JurisdictionProfile");
    // Takes the names from profile_name, so reading accepts the same spellings that writing
    // produces. A new profile must also be added to kAllProfiles to be readable.
    for (const auto p : kAllProfiles) en.unit(std::string(profile_name(p)), p);
    return en;
  }();
  return e;
}

const core::json::Record<ProfileRequirements>& json_describe(core::json::Tag<ProfileRequirements>) {
  using R = ProfileRequirements;
  // Ties each JSON key to its member through a member pointer; like the enum description, it is
  // built once and shared.
  static const auto r = core::json::record<R>("struct ProfileRequirements")
                            .field("profile_label", &R::profile_label)
                            .field("canonical_reference", &R::canonical_reference)
                            .field("framing_heading", &R::framing_heading)
                            .field("framing_text", &R::framing_text)
                            .field("mandatory_sections", &R::mandatory_sections);
  return r;
}

}  // namespace qx::regulatory
