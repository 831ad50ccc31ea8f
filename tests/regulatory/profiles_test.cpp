// Jurisdiction profiles: the built-in texts, the JSON forms and the
// Markdown block.
#include <gtest/gtest.h>

#include "core/json/document.hpp"
#include "core/json/enums.hpp"
#include "core/json/writer.hpp"
#include "regulatory/profiles.hpp"

namespace qx::regulatory {
namespace {

// Checks the built-in jurisdiction profiles in three forms: as requirements taken from
// profile_framing, as a Markdown block and as JSON. The first test holds the profiles against one
// another, and the second pins the exact text of one of them. The last two read JSON, first the
// profile names and then a set of requirements that is not built in, which shows that such edited
// requirements are read and written by the same rules.
TEST(Profiles, SectionListsDifferOnlyInTheAssessmentFramingHeading) {
  for (const auto p : kAllProfiles) {
    const auto at = profile_framing(p, M15DocumentKind::AssessmentTable);
    // Stops the test before the indexing below if the list has another length.
    ASSERT_EQ(at.mandatory_sections.size(), 4u);
    EXPECT_EQ(at.mandatory_sections[1], "Mandatory Sections");
    // The third section of the assessment table repeats the framing heading of its own profile, so
    // a reworded heading has to be changed in both places.
    EXPECT_EQ(at.mandatory_sections[2], at.framing_heading) << profile_name(p);
    for (const auto kind : {M15DocumentKind::Map, M15DocumentKind::Mar}) {
      // Each profile is compared with the core one, which is enough to show that they all agree
      // for the plan and the report.
      EXPECT_EQ(profile_framing(p, kind).mandatory_sections,
                profile_framing(JurisdictionProfile::IchCore, kind).mandatory_sections);
    }
  }
  EXPECT_EQ(profile_framing(JurisdictionProfile::EmaStep52026, M15DocumentKind::AssessmentTable).mandatory_sections[2],
            "EMA Step 5 Assessment Framing");
  EXPECT_EQ(profile_framing(JurisdictionProfile::FdaDraft2024, M15DocumentKind::Mar).profile_label,
            "FDA Draft Guidance (2024)");
}

TEST(Profiles, MarkdownBlockOfTheCoreMap) {
  // Text already in the string has to survive: the function appends its block and does not start
  // afresh.
  std::string md = "x\n";
  write_profile_requirements_markdown(md, profile_framing(JurisdictionProfile::IchCore, M15DocumentKind::Map));
  EXPECT_EQ(md,
            "x\n"
            "- Profile label: ICH Core\n"
            "- Canonical reference: ICH M15 core cross-jurisdiction framing for model-informed drug development "
            "reporting.\n"
            "\n## Mandatory Sections\n\n"
            "- Questions\n- Planned Datasets\n- Methods\n- Technical Acceptance Criteria\n- Governance\n"
            "\n## ICH Core Planning Framing\n\n"
            "Frame the MAP as a frozen, cross-jurisdiction analysis plan with explicit technical criteria and "
            "governance.\n\n");
  std::string empty;
  // With no sections the heading stays, followed by its blank line and the newline that opens the
  // next heading, hence three newlines in a row.
  write_profile_requirements_markdown(empty, ProfileRequirements{"L", "R", "H", "T", {}});
  EXPECT_EQ(empty, "- Profile label: L\n- Canonical reference: R\n\n## Mandatory Sections\n\n\n## H\n\nT\n\n");
}

TEST(Profiles, NamesReadExactlyOrAsUnitObjects) {
  // `expected` is compared only when `ok` is true, so the braces in the refused rows are mere
  // filler.
  struct Case {
    const char* text;
    bool ok;
    JurisdictionProfile expected;
  };
  const Case cases[] = {
      {R"("ich_core")", true, JurisdictionProfile::IchCore},
      {R"("ema_step5_2026")", true, JurisdictionProfile::EmaStep52026},
      {R"({"fda_draft_2024": null})", true, JurisdictionProfile::FdaDraft2024},
      {R"("ICH_CORE")", false, {}},
      {R"("ich-core")", false, {}},
      {R"(" ich_core")", false, {}},
      {R"("fda_draft")", false, {}},
      {R"(3)", false, {}},
      {R"({"ich_core": 1})", false, {}},
  };
  for (const auto& c : cases) {
    // A name is read either as a plain string or as an object with the name as key and null as
    // value; the same object with 1 in it is refused. Case, hyphens and a leading space all count,
    // so no near miss is accepted.
    auto p = core::json::from_json_text<JurisdictionProfile>(c.text);
    // A fatal check, because the dereference below needs a value whenever the row says it is
    // accepted.
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*p, c.expected) << c.text;
    }
  }
  // The error has to offer the valid names, so a new profile changes this text too.
  auto bad = core::json::from_json_text<JurisdictionProfile>(R"("ICH_CORE")");
  EXPECT_NE(bad.error().to_string().find("expected one of `ich_core`, `ema_step5_2026`, `fda_draft_2024`"),
            std::string::npos)
      << bad.error().to_string();
}

TEST(Profiles, EditedRequirementsRoundTripInByteOrder) {
  // The keys are deliberately out of order, and the sections run B before A. Writing sorts the
  // keys but must leave the list as it was, since its order carries meaning.
  const char* text = R"({"mandatory_sections": ["B", "A"], "profile_label": "Own", "framing_text": "t",
                         "canonical_reference": "r", "framing_heading": "h"})";
  auto r = core::json::from_json_text<ProfileRequirements>(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->mandatory_sections, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(core::json::json_to_string_pretty(r->to_json_value()),
            "{\n  \"canonical_reference\": \"r\",\n  \"framing_heading\": \"h\",\n  \"framing_text\": \"t\",\n"
            "  \"mandatory_sections\": [\n    \"B\",\n    \"A\"\n  ],\n  \"profile_label\": \"Own\"\n}");
  // One member alone is not enough: the others have no defaults to fall back on.
  EXPECT_FALSE(core::json::from_json_text<ProfileRequirements>(R"({"profile_label": "x"})"));
  // A key the requirements do not have is refused.
  const std::string extra = std::string(text).substr(0, std::string(text).rfind('}')) + R"(, "extra": 1})";
  // The text is the valid one with its last brace cut off and one more member put in, so the
  // additional key is its only fault.
  EXPECT_FALSE(core::json::from_json_text<ProfileRequirements>(extra));
}

}  // namespace
}  // namespace qx::regulatory
