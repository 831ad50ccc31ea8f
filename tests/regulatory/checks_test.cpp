// The shared checks of the M15 builders and the two time-stamp forms.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "regulatory/analysis_plan.hpp"
#include "regulatory/checks.hpp"
#include "regulatory/config.hpp"
#include "regulatory/rfc3339.hpp"
#include "fixtures.hpp"

namespace qx::regulatory {
namespace {

// Turns a result of any type into one string, with (ok) for success, so that accepted and refused
// cases fit in the same table.
std::string error_of(const auto& result) { return result ? std::string("(ok)") : result.error().message(); }

TEST(Checks, LevelsAreExactWords) {
  EXPECT_EQ(*parse_level("medium", "model_influence"), Level::Medium);
  EXPECT_EQ(error_of(parse_level("High", "decision_impact")), "unsupported decision_impact: High");
  // The two spaces are intended: one belongs to the message, the other to the value, which is
  // quoted untrimmed.
  EXPECT_EQ(error_of(parse_level(" low", "model_influence")), "unsupported model_influence:  low");
}

TEST(Checks, ReviewPlan) {
  // Ben has leading spaces here and a trailing one in the plan below; both sides are trimmed
  // before they are compared.
  const std::vector<PersonRole> authors = {{"Ada", "m", std::nullopt}, {"  Ben", "s", std::nullopt}};
  struct Case {
    ReviewPlan plan;
    const char* error;  // empty: accepted
  };
  // The fourth row has four faults: a blank approver, an unknown author, a repeated person and an
  // unknown status. The blank is reported first. The fifth row fills the approver, and the unknown
  // author comes next.
  const Case cases[] = {
      {{" Ada\t", "Q", "A", "review_ready"}, ""},
      {{"Ben ", "Q", "A", "draft"}, ""},
      {{"Ada", " ", "A", "draft"}, "review_plan roles must be non-empty"},
      {{"Cyd", "Cyd", "", "nonsense"}, "review_plan roles must be non-empty"},
      {{"Cyd", "Cyd", "A", "nonsense"}, "review_plan.primary_author must match an entry in authors: Cyd"},
      {{"Ada", "Q", "Ada", "draft"}, "review_plan roles must be assigned to distinct people"},
      {{"Ada", "Q", "A", "reviewed"}, "unsupported review_plan.status: reviewed"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(check_review_plan(authors, c.plan)), *c.error ? c.error : "(ok)");
  auto s = check_review_plan(authors, cases[0].plan);
  // The plan held the name with a space and a tab around it; the sign-off gets the trimmed form.
  EXPECT_EQ(s->primary_author, "Ada");
  EXPECT_EQ(s->status, "reviewed");
  EXPECT_EQ(error_of(check_review_plan({}, {"Ada", "Q", "A", "draft"})),
            "review_plan.primary_author must match an entry in authors: Ada");
}

TEST(Checks, GovernanceAgainstSignoff) {
  const SignoffPlan s{"P", "R", "A", "draft"};
  struct Case {
    MapGovernance g;
    SignoffPlan s;
    const char* error;
  };
  // Names are compared exactly here, so P with a trailing space does not match, unlike in the
  // review plan. The last row passes the membership checks, which leaves the repeated person as
  // its fault.
  const Case cases[] = {
      {{{"P"}, {"R"}, {"A"}}, s, "(ok)"},
      {{{}, {}, {}}, s, "governance.authors must be non-empty"},
      {{{"P"}, {}, {"A"}}, s, "governance.reviewers must be non-empty"},
      {{{"P"}, {"R"}, {}}, s, "governance.approvers must be non-empty"},
      {{{"P "}, {"R"}, {"A"}}, s, "governance.authors must include signoff.primary_author"},
      {{{"P"}, {"X"}, {"A"}}, s, "governance.reviewers must include signoff.qa_reviewer"},
      {{{"P"}, {"R"}, {"X"}}, s, "governance.approvers must include signoff.approver"},
      {{{"P"}, {"P"}, {"A"}}, {"P", "P", "A", "draft"}, "signoff roles must be assigned to distinct people"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(check_governance_signoff(c.g, c.s)), c.error);
}

TEST(Checks, DocumentStatuses) {
  // One unresolved item is enough to hold an approved assessment at draft.
  EXPECT_EQ(*assessment_review_status("approved", 1), "draft");
  EXPECT_EQ(*assessment_review_status("reviewed", 0), "reviewed");
  EXPECT_EQ(error_of(assessment_review_status("frozen", 0)),
            "unsupported signoff.status for assessment review: frozen");
  EXPECT_EQ(*map_document_status("reviewed"), "frozen");
  EXPECT_EQ(*map_document_status("approved"), "approved");
  EXPECT_EQ(error_of(map_document_status("x")), "unsupported signoff.status for MAP: x");
  // A report that is not ready is a draft whatever the status says, so even an unknown word is
  // accepted.
  EXPECT_EQ(*mar_document_status("whatever", false), "draft");
  EXPECT_EQ(*mar_document_status("approved", true), "approved");
  EXPECT_EQ(error_of(mar_document_status("frozen", true)), "unsupported signoff.status for MAR: frozen");
}

TEST(Checks, JsonPointerStrings) {
  const auto doc = testing::parse(R"({"status": 1, "a/b": {"c~d": "x"}, "list": ["p", "q"], "": "root"})");
  // In a JSON pointer ~1 means / and ~0 means ~, so this walks through the keys a/b and c~d.
  EXPECT_EQ(*json_pointer_str(doc, "/a~1b/c~0d", "l"), "x");
  EXPECT_EQ(*json_pointer_str(doc, "/list/1", "l"), "q");
  // A lone slash names the member with the empty key, while the empty pointer names the whole
  // document.
  EXPECT_EQ(*json_pointer_str(doc, "/", "l"), "root");
  // In turn: a number where a string is needed, a leading zero, an index past the two items, an
  // absent key, no leading slash, and the position after the last item.
  for (const char* p : {"/status", "/list/01", "/list/2", "/missing", "list/0", "/list/-"}) {
    EXPECT_EQ(error_of(json_pointer_str(doc, p, "pharma validation status")),
              std::string("missing pharma validation status at JSON pointer ") + p);
  }
  // Compares addresses: the result points into the document, so it is valid only while the
  // document lives.
  EXPECT_EQ(resolve_json_pointer(doc, ""), &doc);
}

TEST(Checks, ArtifactFileNames) {
  struct Case {
    const char* role;
    const char* path;
    const char* name;
  };
  // A known role has a fixed name whatever its path. Other roles take the last real path
  // component, so dir/sub/. gives sub; where there is none, as in dir/.., the path comes back
  // unchanged.
  const Case cases[] = {
      {"validation_report", "/any/where/vr.json", "validation_report.json"},
      {"config", "", "m15_config.json"},
      {"workspace", "x", "workspace.json"},
      {"other", "dir/sub/report.final.json", "report.final.json"},
      {"other", "dir/sub/", "sub"},
      {"other", "dir/sub/.", "sub"},
      {"other", "dir/..", "dir/.."},
      {"other", "/", "/"},
      {"other", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(artifact_default_file_name(c.role, c.path), c.name) << c.role << " " << c.path;
}

TEST(TimeStamps, TwoForms) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2026y / March / 17} + 9h + 5min;
  // The fraction is cut off, not rounded, so 999 ms leaves the second at 00.
  EXPECT_EQ(format_rfc3339_seconds_z(base + 999ms), "2026-03-17T09:05:00Z");
  EXPECT_EQ(format_rfc3339_offset(base), "2026-03-17T09:05:00+00:00");
  // The offset form prints no fraction or one of 3, 6 or 9 digits, whichever is the shortest exact
  // one: 1500 us needs six, .001500.
  EXPECT_EQ(format_rfc3339_offset(base + 250ms), "2026-03-17T09:05:00.250+00:00");
  EXPECT_EQ(format_rfc3339_offset(base + 1500us), "2026-03-17T09:05:00.001500+00:00");
  EXPECT_EQ(format_rfc3339_offset(time_point_cast<system_clock::duration>(base + 7ns)),
            "2026-03-17T09:05:00.000000007+00:00");
  // A deterministic run gets no time stamp at all, not a fixed one.
  EXPECT_FALSE(now_rfc3339(true));
  const auto now = now_rfc3339(false);
  ASSERT_TRUE(now);
  EXPECT_TRUE(std::regex_match(*now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << *now;
}

}  // namespace
}  // namespace qx::regulatory
