// The four Markdown renderings; see markdown.hpp.
#include "regulatory/markdown.hpp"

#include <string_view>
#include <vector>

#include "regulatory/analysis_plan.hpp"
#include "regulatory/analysis_report.hpp"
#include "regulatory/assessment_table.hpp"
#include "regulatory/profile_diff.hpp"

namespace qx::regulatory {

namespace {

// Turns four finished document structures into Markdown text. Each renderer starts with an empty
// string, appends to it from top to bottom through small line helpers, and returns it, so the
// order of the calls is the order of the sections. No state is shared between renderers. The
// assessment table, plan and report also insert the common profile block, which brings its own
// headings and closing empty line, while the profile diff writes its profile texts itself. Values
// go in as they are, so a line break inside a value ends up in the output.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// Same separator rule as join, with each enum value turned into its text name first. An empty list
// gives an empty string, so the caller's label is then followed by nothing.
std::string join_profiles(const std::vector<JurisdictionProfile>& profiles) {
  std::string out;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (i > 0) out += ", ";
    out += profile_name(profiles[i]);
  }
  return out;
}

// The single place that ends a line for this file's own text. An empty text yields a blank line,
// which is how the renderers keep headings, lists and paragraphs apart.
void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

// The governance lines shared by the plan and the report.
void governance_lines(std::string& out, const MapGovernance& g, const SignoffPlan& s) {
  // An empty list still prints its label. No blank line is written after the last bullet, so a
  // caller can add more bullets to the same list or must write the separator itself.
  line(out, "- Authors: " + join(g.authors));
  line(out, "- Reviewers: " + join(g.reviewers));
  line(out, "- Approvers: " + join(g.approvers));
  line(out, "- Signoff: author=" + s.primary_author + ", reviewer=" + s.qa_reviewer + ", approver=" + s.approver +
                ", status=" + s.status);
}

// "  - {item}" per item, or "  - None" for an empty list.
void bullets_or_none(std::string& out, const std::vector<std::string>& items) {
  // No else is needed: the loop below does nothing for an empty list.
  if (items.empty()) line(out, "  - None");
  for (const auto& item : items) line(out, "  - " + item);
}

}  // namespace

std::string render_assessment_table_markdown(const AssessmentTableArtifact& t) {
  std::string out;
  line(out, "# ICH M15 Assessment Table");
  line(out, "");
  line(out, "- Program: " + t.product_context.program_name);
  line(out, "- Compound: " + t.product_context.compound_name);
  line(out, "- Indication: " + t.product_context.indication);
  line(out, "- Sponsor: " + t.product_context.sponsor);
  // profile_name returns a string_view, which cannot be joined to a literal with +, hence the
  // std::string copy.
  line(out, "- Jurisdiction: " + std::string(profile_name(t.jurisdiction_profile)));
  line(out, "- Review status: " + t.review_status);
  line(out, "");
  // The block ends with an empty line, so none is written after it. Its last part is the framing
  // heading and text, so the summary line that follows sits under that heading.
  write_profile_requirements_markdown(out, t.profile_requirements);
  // These figures are taken from the stored summary and not recounted from the entries, so the two
  // must agree before rendering.
  line(out, "Summary: " + std::to_string(t.summary.n_entries) + " entries, highest model impact `" +
                t.summary.highest_model_impact + "`, highest model risk `" + t.summary.highest_model_risk +
                "`, unresolved items `" + std::to_string(t.summary.unresolved_items) + "`.");
  line(out, "");
  line(out, "## Questions of Interest");
  line(out, "");
  for (const auto& e : t.entries) {
    // The escape is an em dash. With id "Q1" and question "Which dose?" the heading is "### Q1 —
    // Which dose?".
    line(out, "### " + e.qoi_id + " \u2014 " + e.question_of_interest);
    line(out, "");
    line(out, "- Context of use: " + e.context_of_use);
    line(out, "- Model influence: " + e.model_influence);
    line(out, "- Consequence of wrong decision: " + e.consequence_of_wrong_decision);
    line(out, "- Model impact: " + e.model_impact);
    line(out, "- Model risk: " + e.model_risk);
    line(out, "- Recommended reporting level: " + e.recommended_reporting_level);
    line(out, "- Justification: " + e.justification);
    line(out, "- Evidence refs:");
    for (const auto& ref : e.evidence_refs)
      line(out, "  - " + ref.artifact_type + ": " + ref.path + " (" + ref.sha256 + ")");
    // An unset optional leaves out the label too, while a set but empty list prints the label with
    // no bullets under it.
    if (e.review_notes) {
      line(out, "- Review notes:");
      for (const auto& note : *e.review_notes) line(out, "  - " + note);
    }
    // Separates this entry from the next heading, and also means that a table with entries ends in
    // an empty line.
    line(out, "");
  }
  return out;
}

// Builds the plan. The section headings below repeat, word for word, the mandatory section names
// that profile_framing lists for the Map kind, so a heading renamed here must be renamed there as
// well.
std::string render_map_markdown(const MapArtifact& m) {
  std::string out;
  line(out, "# ICH M15 Model Analysis Plan");
  line(out, "");
  line(out, "- Status: " + m.document_status);
  line(out, "- Jurisdiction: " + std::string(profile_name(m.jurisdiction_profile)));
  line(out, "- Context of use: " + m.context_of_use);
  line(out, "- Assessment table: " + m.linked_artifacts.assessment_table_ref);
  line(out, "");
  write_profile_requirements_markdown(out, m.profile_requirements);
  line(out, "## Questions");
  line(out, "");
  // With no questions the heading stays and is followed by blank lines, so the section is present
  // even when empty.
  for (const auto& q : m.questions) line(out, "- " + q.question_id + ": " + q.question_of_interest);
  line(out, "");
  line(out, "## Planned Datasets");
  line(out, "");
  for (const auto& d : m.planned_datasets)
    line(out, "- " + d.dataset_id + ": " + d.description + " (" + d.purpose + ")");
  line(out, "");
  line(out, "## Methods");
  line(out, "");
  for (const auto& method : m.methods) {
    std::string text = "- " + method.method_id + ": " + method.description;
    // The optional is tested before it is read. A method "M1" described as "Fit" with software
    // "tool" gives "- M1: Fit [tool]", and without software the brackets are dropped too.
    if (method.software_ref) text += " [" + *method.software_ref + "]";
    line(out, text);
  }
  line(out, "");
  line(out, "## Technical Acceptance Criteria");
  line(out, "");
  for (const auto& c : m.technical_acceptance_criteria) {
    // No punctuation is added between the description and the rule label. Descriptions made by
    // build_map_criteria already end with a period, so the two read as separate sentences.
    line(out, "- " + c.criterion_id + ": " + c.description + " Acceptance rule: " + c.acceptance_rule);
  }
  line(out, "");
  line(out, "## Governance");
  line(out, "");
  governance_lines(out, m.governance, m.signoff);
  // Continues the governance list, which works because governance_lines leaves it open.
  if (m.linked_artifacts.validation_report_ref) {
    line(out, "- Validation report ref: " + *m.linked_artifacts.validation_report_ref);
  }
  return out;
}

// Builds the report. As in the plan, its headings match the mandatory section names that
// profile_framing gives, here for the Mar kind.
std::string render_mar_markdown(const MarArtifact& r) {
  std::string out;
  line(out, "# ICH M15 Model Analysis Report");
  line(out, "");
  line(out, "- Status: " + r.document_status);
  line(out, "- Jurisdiction: " + std::string(profile_name(r.jurisdiction_profile)));
  line(out, "- Context of use: " + r.context_of_use);
  line(out, "- Based on MAP: " + r.based_on_map_ref);
  line(out, "");
  write_profile_requirements_markdown(out, r.profile_requirements);
  line(out, "## Question Conclusions");
  line(out, "");
  for (const auto& q : r.questions)
    line(out, "- " + q.question_id + ": " + q.conclusion + " [" + q.conclusion_status + "]");
  line(out, "");
  line(out, "## Criterion Results");
  line(out, "");
  for (const auto& c : r.criterion_results) {
    std::string text = "- " + c.criterion_id + ": " + c.status;
    // Notes are optional; when unset, the line ends with the status and has no empty parentheses.
    if (c.notes) text += " (" + *c.notes + ")";
    line(out, text);
  }
  line(out, "");
  line(out, "## Deviations");
  line(out, "");
  // Says explicitly that there were no deviations, so the mandatory section is not left blank.
  if (r.deviations.empty()) line(out, "- None");
  for (const auto& d : r.deviations)
    line(out, "- " + d.deviation_id + ": " + d.description + " [" + d.impact_assessment + "]");
  line(out, "");
  line(out, "## Governance");
  line(out, "");
  governance_lines(out, r.governance, r.signoff);
  // Needed here because another heading follows the governance list, which has no closing blank
  // line of its own.
  line(out, "");
  line(out, "## Linked Artifacts");
  line(out, "");
  line(out, "- Assessment table: " + r.linked_artifacts.assessment_table_ref);
  line(out, "- Validation report: " + r.linked_artifacts.validation_report_ref);
  if (r.linked_artifacts.pharma_validation_ref) {
    line(out, "- Pharma validation: " + *r.linked_artifacts.pharma_validation_ref);
  }
  return out;
}

// Prints an already computed comparison and derives nothing itself: counts, common sections and
// missing sections come from build_profile_diff_report. Documents, sections and views appear in
// the order in which they are stored.
std::string render_profile_diff_markdown(const ProfileDiffReport& r) {
  std::string out;
  line(out, "# ICH M15 Profile Diff Report");
  line(out, "");
  line(out, "- Selected profile: " + std::string(profile_name(r.selected_profile)));
  line(out, "- Compared profiles: " + join_profiles(r.compared_profiles));
  line(out, "- Documents compared: " + std::to_string(r.summary.documents_compared));
  line(out, "- Sections with profile-specific diff: " + std::to_string(r.summary.sections_with_profile_specific_diff));
  line(out, "");
  for (const auto& d : r.documents) {
    line(out, "## " + std::string(document_kind_name(d.document_kind)));
    line(out, "");
    line(out, "- Common mandatory sections:");
    for (const auto& s : d.common_sections) line(out, "  - " + s);
    line(out, "");
    line(out, "- Section presence by profile:");
    for (const auto& p : d.section_presence) {
      // The parentheses matter, since + binds tighter than the conditional operator. For the plan,
      // "Governance" is listed with the three profile names and then " [all profiles]".
      line(out, "  - " + p.section_name + ": " + join_profiles(p.present_in_profiles) +
                    (p.present_in_all_profiles ? " [all profiles]" : ""));
    }
    line(out, "");
    for (const auto& v : d.profile_views) {
      line(out, "### " + v.profile_label + " (" + std::string(profile_name(v.jurisdiction_profile)) + ")");
      line(out, "");
      line(out, "- Framing heading: " + v.framing_heading);
      line(out, "- Canonical reference: " + v.canonical_reference);
      line(out, "- Framing text: " + v.framing_text);
      line(out, "- Mandatory sections:");
      for (const auto& s : v.mandatory_sections) line(out, "  - " + s);
      line(out, "- Profile-only mandatory sections:");
      // Often empty: the built-in plan and report sections are the same for each profile, so both
      // lists then print "None" instead of leaving a bare label.
      bullets_or_none(out, v.profile_only_sections);
      line(out, "- Missing sections vs union:");
      bullets_or_none(out, v.missing_sections_vs_union);
      line(out, "");
    }
  }
  return out;
}

}  // namespace qx::regulatory
