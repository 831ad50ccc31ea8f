// Markdown renderings: whole texts for small documents that show the empty
// lists, optional parts and verbatim values.
#include <gtest/gtest.h>

#include "regulatory/analysis_plan.hpp"
#include "regulatory/analysis_report.hpp"
#include "regulatory/assessment_table.hpp"
#include "regulatory/markdown.hpp"
#include "regulatory/profile_diff.hpp"

namespace qx::regulatory {
namespace {

// Compares the Markdown renderers with texts spelled out in full, so that a changed dash or blank
// line is noticed. The first three tests fill an artifact by hand, render it, change a few members
// and render it again, with the unchanged part of the text held in a shared string. kReq and
// kReqBlock belong together: the block is what those requirements must render to, and it is part
// of all three expected texts. The last test renders a built profile comparison and checks its
// start, its end and some pieces between.
const ProfileRequirements kReq{"L", "R", "H", "T", {"S1"}};
constexpr const char* kReqBlock =
    "- Profile label: L\n- Canonical reference: R\n\n## Mandatory Sections\n\n- S1\n\n## H\n\nT\n\n";

TEST(Markdown, AssessmentTableWithAndWithoutEntries) {
  AssessmentTableArtifact t;
  t.jurisdiction_profile = JurisdictionProfile::FdaDraft2024;
  t.profile_requirements = kReq;
  t.product_context = {"P", "C", "I", "S"};
  t.summary = {0, "low", "low", 0};
  t.review_status = "draft";
  // Everything above the summary line, which both renderings share because only the summary and
  // the entries change between them.
  const std::string head = std::string("# ICH M15 Assessment Table\n\n- Program: P\n- Compound: C\n- Indication: I\n") +
                           "- Sponsor: S\n- Jurisdiction: fda_draft_2024\n- Review status: draft\n\n" + kReqBlock;
  EXPECT_EQ(render_assessment_table_markdown(t),
            head +
                "Summary: 0 entries, highest model impact `low`, highest model risk `low`, unresolved items `0`.\n\n"
                "## Questions of Interest\n\n");

  // The summary line prints these stored figures and does not work them out from the entries: it
  // says impact `high` and risk `medium`, while the entries below hold impacts medium and low and
  // risks high and low.
  t.summary = {2, "high", "medium", 1};
  // The question holds Markdown signs and a newline. Both are expected back unescaped, so the
  // heading runs over two lines. The role of the evidence reference does not appear in the output,
  // only type, path and hash.
  t.entries.push_back({"Q1",
                       "Is *x* | [y]?\nreally",
                       "cu",
                       "low",
                       "high",
                       "medium",
                       "high",
                       "full",
                       "j",
                       {{"validation_report", "validation_report.json", "aa", std::string("role")}},
                       std::vector<std::string>{}});
  // Q2 has no evidence and Q1 above has an empty list of notes. The label line stays in both
  // cases, just without items under it.
  t.entries.push_back({"Q2", "q", "cu", "low", "low", "low", "low", "basic", "j", {}, std::vector<std::string>{"n1"}});
  EXPECT_EQ(
      render_assessment_table_markdown(t),
      head +
          "Summary: 2 entries, highest model impact `high`, highest model risk `medium`, unresolved items `1`.\n\n"
          "## Questions of Interest\n\n"
          "### Q1 \u2014 Is *x* | [y]?\nreally\n\n"
          "- Context of use: cu\n- Model influence: low\n- Consequence of wrong decision: high\n"
          "- Model impact: medium\n- Model risk: high\n- Recommended reporting level: full\n"
          "- Justification: j\n- Evidence refs:\n  - validation_report: validation_report.json (aa)\n"
          "- Review notes:\n\n"
          "### Q2 \u2014 q\n\n"
          "- Context of use: cu\n- Model influence: low\n- Consequence of wrong decision: low\n"
          "- Model impact: low\n- Model risk: low\n- Recommended reporting level: basic\n"
          "- Justification: j\n- Evidence refs:\n- Review notes:\n  - n1\n\n");
}

TEST(Markdown, PlanEndsWithItsLastGovernanceLine) {
  MapArtifact m;
  m.document_status = "frozen";
  m.context_of_use = "cu";
  m.profile_requirements = kReq;
  m.methods = {{"M1", "plain", std::nullopt}, {"M2", "tool", std::string("sw 1.0")}};
  // The description brings its own full stop; the renderer adds only a space and the acceptance
  // rule behind it.
  m.technical_acceptance_criteria = {{"C1", "d.", "a == b", std::nullopt}};
  // The three lists show the joining: no author leaves the label with its trailing space, one
  // reviewer stands alone, and three approvers are parted by a comma and a space.
  m.governance = {{}, {"R"}, {"A1", "A2", "A3"}};
  m.signoff = {"P", "R", "A1", "reviewed"};
  m.linked_artifacts = {"m15_assessment_table.json", std::nullopt};
  // No jurisdiction is set on the plan, so the `ich_core` in this text comes from the default of
  // the artifact.
  const std::string body =
      std::string("# ICH M15 Model Analysis Plan\n\n- Status: frozen\n- Jurisdiction: ich_core\n") +
      "- Context of use: cu\n- Assessment table: m15_assessment_table.json\n\n" + kReqBlock +
      "## Questions\n\n\n## Planned Datasets\n\n\n## Methods\n\n- M1: plain\n- M2: tool [sw 1.0]\n"
      "\n## Technical Acceptance Criteria\n\n- C1: d. Acceptance rule: a == b\n"
      "\n## Governance\n\n- Authors: \n- Reviewers: R\n- Approvers: A1, A2, A3\n"
      "- Signoff: author=P, reviewer=R, approver=A1, status=reviewed\n";
  EXPECT_EQ(render_map_markdown(m), body);
  // With the link set, exactly one line is added behind the signoff; without it, the text ends at
  // the signoff line with no blank line after it.
  m.linked_artifacts.validation_report_ref = "validation_report.json";
  EXPECT_EQ(render_map_markdown(m), body + "- Validation report ref: validation_report.json\n");
}

TEST(Markdown, ReportDeviationsNotesAndLinks) {
  MarArtifact r;
  r.document_status = "draft";
  r.context_of_use = "cu";
  r.based_on_map_ref = "m15_map.json";
  r.profile_requirements = kReq;
  // Notes that are present but empty still give a pair of brackets, `met ()`, while absent notes
  // give none.
  r.criterion_results = {{"C1", "met", std::nullopt, std::string()}, {"C2", "not_met", std::nullopt, std::nullopt}};
  r.governance = {{"P"}, {"R"}, {"A"}};
  r.signoff = {"P", "R", "A", "draft"};
  r.linked_artifacts = {"m15_assessment_table.json", "validation_report.json", std::nullopt};
  // The text is cut in two where the deviations go. An empty list of deviations prints `- None`,
  // whereas the empty question conclusions above print nothing under their heading.
  const std::string head =
      std::string("# ICH M15 Model Analysis Report\n\n- Status: draft\n- Jurisdiction: ich_core\n") +
      "- Context of use: cu\n- Based on MAP: m15_map.json\n\n" + kReqBlock +
      "## Question Conclusions\n\n\n## Criterion Results\n\n- C1: met ()\n- C2: not_met\n"
      "\n## Deviations\n\n";
  const std::string tail =
      "\n## Governance\n\n- Authors: P\n- Reviewers: R\n- Approvers: A\n"
      "- Signoff: author=P, reviewer=R, approver=A, status=draft\n"
      "\n## Linked Artifacts\n\n- Assessment table: m15_assessment_table.json\n"
      "- Validation report: validation_report.json\n";
  EXPECT_EQ(render_mar_markdown(r), head + "- None\n" + tail);
  r.deviations = {{"DEV-Q1-01", "note", "impact"}};
  // This link is the last line of the document, so setting it only lengthens the tail.
  r.linked_artifacts.pharma_validation_ref = "pharma_validation.json";
  EXPECT_EQ(render_mar_markdown(r),
            head + "- DEV-Q1-01: note [impact]\n" + tail + "- Pharma validation: pharma_validation.json\n");
}

TEST(Markdown, ProfileDiffOfTheBuiltInProfiles) {
  // The selected profile does not narrow the comparison: all three are listed, with ich_core
  // first. The three differing sections are the assessment framing headings, one for each profile,
  // because the plan and report sections are the same for all.
  const std::string md = render_profile_diff_markdown(
      build_profile_diff_report(JurisdictionProfile::EmaStep52026, true, std::nullopt, std::string(64, '0')));
  EXPECT_TRUE(
      md.starts_with("# ICH M15 Profile Diff Report\n\n- Selected profile: ema_step5_2026\n"
                     "- Compared profiles: ich_core, ema_step5_2026, fda_draft_2024\n"
                     "- Documents compared: 3\n- Sections with profile-specific diff: 3\n\n"
                     "## assessment_table\n\n- Common mandatory sections:\n  - Questions of Interest\n"
                     "  - Mandatory Sections\n  - Evidence Refs\n\n- Section presence by profile:\n"
                     "  - Questions of Interest: ich_core, ema_step5_2026, fda_draft_2024 [all profiles]\n"))
      << md;
  // A section that only one profile has lists that profile and ends there, without the `[all
  // profiles]` mark seen above.
  EXPECT_NE(md.find("  - ICH Core Assessment Framing: ich_core\n"), std::string::npos);
  EXPECT_NE(md.find("### ICH Core (ich_core)\n\n- Framing heading: ICH Core Assessment Framing\n"), std::string::npos);
  // A profile with nothing of its own and nothing missing must say None under both labels rather
  // than leave them bare.
  EXPECT_NE(md.find("- Profile-only mandatory sections:\n  - None\n- Missing sections vs union:\n  - None\n\n"),
            std::string::npos);
  EXPECT_TRUE(md.ends_with("  - None\n\n"));
}

}  // namespace
}  // namespace qx::regulatory
