// The profile comparison and the report's JSON form; see profile_diff.hpp.
#include "regulatory/profile_diff.hpp"

#include <algorithm>

#include "core/json/value_builders.hpp"

namespace qx::regulatory {

namespace json = core::json;

namespace {

// Compares the built-in mandatory sections of the jurisdiction profiles and gives the result as a
// structure and as JSON. For each document kind it loads the requirements of each profile, finds
// the shared sections, then the union, and from these two derives the presence table and the
// per-profile views. The report builder repeats this for the three kinds and then counts the
// differences. Membership is an exact, case-sensitive string match, so a section worded
// differently in two profiles counts as two sections.
bool profile_diff_contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Writes profiles as their text names and keeps the order of the list; an empty list gives an
// empty array.
json::Value profile_names(const std::vector<JurisdictionProfile>& profiles) {
  json::Value out = json::Value::array();
  for (const auto p : profiles) out.push_back(profile_name(p));
  return out;
}

}  // namespace

ProfileDiffDocument build_profile_diff(M15DocumentKind kind) {
  std::vector<ProfileRequirements> reqs;
  // Fills reqs in the order of kAllProfiles, so reqs[i] belongs to kAllProfiles[i]. The loops
  // below rely on this shared index.
  for (const auto p : kAllProfiles) reqs.push_back(profile_framing(p, kind));

  ProfileDiffDocument doc;
  doc.document_kind = kind;
  // Walking the first profile is enough, because a section missing there cannot be common. front()
  // needs a non-empty list, which the three entries of kAllProfiles ensure.
  for (const auto& s : reqs.front().mandatory_sections) {
    if (std::all_of(reqs.begin(), reqs.end(),
                    [&](const auto& r) { return profile_diff_contains(r.mandatory_sections, s); })) {
      doc.common_sections.push_back(s);
    }
  }
  std::vector<std::string> union_sections;
  for (const auto& r : reqs) {
    for (const auto& s : r.mandatory_sections) {
      // Drops repeats but keeps the order of first appearance. For the assessment table, the four
      // sections of the first profile come first, then the framing headings of the second and
      // third, six in total.
      if (!profile_diff_contains(union_sections, s)) union_sections.push_back(s);
    }
  }
  for (const auto& s : union_sections) {
    SectionPresence presence;
    presence.section_name = s;
    for (std::size_t i = 0; i < reqs.size(); ++i) {
      if (profile_diff_contains(reqs[i].mandatory_sections, s)) presence.present_in_profiles.push_back(kAllProfiles[i]);
    }
    // A profile is added at most once per section, so equal sizes mean that it was found in each
    // profile.
    presence.present_in_all_profiles = presence.present_in_profiles.size() == kAllProfiles.size();
    doc.section_presence.push_back(std::move(presence));
  }
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    ProfileView view;
    view.jurisdiction_profile = kAllProfiles[i];
    view.profile_label = reqs[i].profile_label;
    view.canonical_reference = reqs[i].canonical_reference;
    view.framing_heading = reqs[i].framing_heading;
    view.framing_text = reqs[i].framing_text;
    view.mandatory_sections = reqs[i].mandatory_sections;
    // Collects what is not common to all profiles. A section shared by two of the three would
    // therefore be listed in both views, not just in one.
    for (const auto& s : view.mandatory_sections) {
      if (!profile_diff_contains(doc.common_sections, s)) view.profile_only_sections.push_back(s);
    }
    // Needs the finished union, so the views are built last. For the assessment table, each view
    // misses the two framing headings of the other profiles.
    for (const auto& s : union_sections) {
      if (!profile_diff_contains(view.mandatory_sections, s)) view.missing_sections_vs_union.push_back(s);
    }
    doc.profile_views.push_back(std::move(view));
  }
  return doc;
}

// The selected profile is recorded but does not affect the comparison, which covers the three
// profiles whichever is chosen.
ProfileDiffReport build_profile_diff_report(JurisdictionProfile selected, bool deterministic,
                                            std::optional<std::string> generated_at, std::string source_config_sha256) {
  ProfileDiffReport report;
  report.generated_at = std::move(generated_at);
  report.deterministic = deterministic;
  report.selected_profile = selected;
  report.compared_profiles.assign(kAllProfiles.begin(), kAllProfiles.end());
  report.source_config_sha256 = std::move(source_config_sha256);
  for (const auto kind : {M15DocumentKind::AssessmentTable, M15DocumentKind::Map, M15DocumentKind::Mar}) {
    report.documents.push_back(build_profile_diff(kind));
  }
  // The counts are read from the lists, so they must be set after both have been filled.
  report.summary.documents_compared = report.documents.size();
  report.summary.profiles_compared = report.compared_profiles.size();
  for (const auto& doc : report.documents) {
    for (const auto& p : doc.section_presence) {
      // Counts per document, so a name that differs in two documents counts twice. With the
      // built-in texts the assessment table adds 3, its framing headings, and the plan and report
      // add 0, giving 3.
      if (!p.present_in_all_profiles) ++report.summary.sections_with_profile_specific_diff;
    }
  }
  return report;
}

// Writes the stored fields as they stand and recomputes nothing, so a report changed by hand must
// have its summary updated too.
json::Value ProfileDiffReport::to_json_value() const {
  json::Value out = json::Value::object();
  out["schema_version"] = "m15_profile_diff_report_v1";
  // The key is written even when there is no time; its value is then null.
  out["generated_at"] = json::optional_string_value(generated_at);
  out["deterministic"] = deterministic;
  out["selected_profile"] = profile_name(selected_profile);
  out["compared_profiles"] = profile_names(compared_profiles);
  out["source_config_sha256"] = source_config_sha256;
  json::Value docs = json::Value::array();
  for (const auto& d : documents) {
    json::Value presence = json::Value::array();
    for (const auto& p : d.section_presence) {
      presence.push_back(json::Value::object({{"section_name", p.section_name},
                                              {"present_in_profiles", profile_names(p.present_in_profiles)},
                                              {"present_in_all_profiles", p.present_in_all_profiles}}));
    }
    json::Value views = json::Value::array();
    for (const auto& v : d.profile_views) {
      views.push_back(json::Value::object({{"jurisdiction_profile", profile_name(v.jurisdiction_profile)},
                                           {"profile_label", v.profile_label},
                                           {"canonical_reference", v.canonical_reference},
                                           {"framing_heading", v.framing_heading},
                                           {"framing_text", v.framing_text},
                                           {"mandatory_sections", v.mandatory_sections},
                                           {"profile_only_sections", v.profile_only_sections},
                                           {"missing_sections_vs_union", v.missing_sections_vs_union}}));
    }
    json::Value doc = json::Value::object();
    doc["document_kind"] = document_kind_name(d.document_kind);
    doc["common_sections"] = d.common_sections;
    // presence and views are built afresh for each document and not used again after this, so they
    // are moved instead of copied.
    doc["section_presence"] = std::move(presence);
    doc["profile_views"] = std::move(views);
    docs.push_back(std::move(doc));
  }
  out["documents"] = std::move(docs);
  out["summary"] =
      json::Value::object({{"documents_compared", summary.documents_compared},
                           {"profiles_compared", summary.profiles_compared},
                           {"sections_with_profile_specific_diff", summary.sections_with_profile_specific_diff}});
  return out;
}

}  // namespace qx::regulatory
