// The builders over files: ratings, review notes, the ties between the
// documents, the order in which failures are reported, and the bundle's
// integrity checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "fixtures.hpp"
#include "regulatory/builders.hpp"

namespace qx::regulatory {
namespace {

using core::json::Value;
using testing::parse_file;
namespace fs = std::filesystem;

// Gives each test its own temporary directory with the three source documents, so the builders
// read real files and a test can replace one without disturbing another. Tests that also need
// table.json, map.json or mar.json must call write_chain first or write those files themselves.
class Builders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name make a clash with another running test process unlikely.
    dir_ = fs::temp_directory_path() / ("tarvelin_m15_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    write("config.json", testing::config_json());
    write("vr.json", testing::validation_report_text());
    write("pharma.json", testing::pharma_text());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes as given, which matters because digests and
    // sizes are compared later.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  // Writes the indented form. PlanFromTheTable relies on this: its compact text has the same
  // content but other bytes, hence another digest.
  fs::path write(const std::string& name, const Value& value) const {
    return write(name, core::json::json_to_string_pretty(value));
  }
  fs::path p(const std::string& name) const { return dir_ / name; }

  // The table, plan and report of the fixtures, written as the commands do.
  void write_chain() {
    // The steps must keep this order, since the plan reads the table and the report reads both
    // from disk. An ASSERT that fails here ends this helper and not the calling test, and it needs
    // the void return type.
    auto table = build_assessment_table(p("config.json"), p("vr.json"), p("pharma.json"), false);
    ASSERT_TRUE(table) << table.error().message();
    write("table.json", render_assessment_table_json(*table, true));
    auto plan = build_m15_map(p("config.json"), p("table.json"), false);
    ASSERT_TRUE(plan) << plan.error().message();
    write("map.json", render_map_json(*plan, false));
    auto report = build_m15_mar(p("map.json"), p("table.json"), p("vr.json"), p("pharma.json"), true);
    ASSERT_TRUE(report) << report.error().message();
    write("mar.json", render_mar_json(*report, true));
  }

  // The paths fill BundleInputs by position, so their order must follow its fields. The tests read
  // the bundle's file list by the same positions: 0 is the configuration, 1 the table and 5 the
  // pharma document.
  BundleInputs bundle_inputs() const {
    return {p("config.json"), p("table.json"), p("map.json"), p("mar.json"), p("vr.json"), p("pharma.json")};
  }

  // Created in SetUp and removed with all its contents in TearDown; p and write resolve their
  // names against it.
  fs::path dir_;
};

// The rows fit two steps. Risk is the higher of influence and consequence, and the reporting level
// follows the higher of risk and impact: low gives basic, medium enhanced, high full. So low, low,
// high has risk low but level full, because impact alone lifts it.
TEST_F(Builders, AssessmentRatings) {
  struct Case {
    const char* influence;
    const char* consequence;
    const char* impact;
    const char* risk;
    const char* level;
  };
  const Case cases[] = {
      {"low", "low", "high", "low", "full"},          {"medium", "high", "low", "high", "full"},
      {"low", "medium", "low", "medium", "enhanced"}, {"medium", "medium", "low", "medium", "enhanced"},
      {"low", "low", "low", "low", "basic"},          {"high", "low", "medium", "high", "full"},
  };
  for (const auto& c : cases) {
    Value cfg = testing::config_json();
    // Keeps the first question alone, so that entries[0] is the row under test and the summary's
    // highest values must equal that row's.
    cfg["questions_of_interest"] = Value::array({cfg["questions_of_interest"][0]});
    cfg["questions_of_interest"][0]["model_influence"] = c.influence;
    cfg["questions_of_interest"][0]["consequence_of_wrong_decision"] = c.consequence;
    cfg["questions_of_interest"][0]["decision_impact"] = c.impact;
    // The same file is overwritten for each row, and the builder reads it afresh on the next line.
    write("one.json", cfg);
    auto t = build_assessment_table(p("one.json"), p("vr.json"), p("pharma.json"), false);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->entries[0].model_risk, c.risk) << c.influence << c.consequence << c.impact;
    EXPECT_EQ(t->entries[0].recommended_reporting_level, c.level) << c.influence << c.consequence << c.impact;
    EXPECT_EQ(t->entries[0].model_impact, c.impact);
    EXPECT_EQ(t->summary.highest_model_impact, c.impact);
    EXPECT_EQ(t->summary.highest_model_risk, c.risk);
  }
}

// Builds the table from unchanged fixtures as a baseline, then compares it with tables built from
// open evidence and from a report with one more byte.
TEST_F(Builders, AssessmentTableFromTheFixtures) {
  auto t = build_assessment_table(p("config.json"), p("vr.json"), p("pharma.json"), false);
  ASSERT_TRUE(t) << t.error().message();
  // The flag passed above is false, so determinism here comes from the configuration; it also
  // leaves generated_at empty.
  EXPECT_TRUE(t->deterministic);  // the configuration asks for it
  EXPECT_FALSE(t->generated_at);
  EXPECT_EQ(t->review_status, "approved");
  EXPECT_EQ(t->summary.unresolved_items, 0u);
  EXPECT_FALSE(t->entries[0].review_notes);
  // The reference carries the fixed name for the document's role, not the name vr.json that was
  // read.
  EXPECT_EQ(t->entries[0].evidence_refs[0].path, "validation_report.json");
  EXPECT_EQ(t->entries[1].evidence_refs[1].path, "pharma_validation.json");
  EXPECT_EQ(t->entries[0].justification,
            "Context of use: cu1 Model influence is medium and consequence of wrong decision is high. Validation "
            "report overall status is pass and pharma validation status is ok.");
  EXPECT_EQ(t->profile_requirements.framing_heading, "ICH Core Assessment Framing");

  // Open evidence: notes on every entry, the validation note first; a draft.
  write("vr_fail.json", testing::validation_report_text("PASS"));
  // PASS in capitals does not count as pass, so both documents are open at once and each
  // contributes its own note.
  write("pharma_open.json", testing::pharma_text("pending"));
  auto open = build_assessment_table(p("config.json"), p("vr_fail.json"), p("pharma_open.json"), false);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->summary.unresolved_items, 2u);
  // The sign-off status in the configuration is still approved, but unresolved items override it.
  EXPECT_EQ(open->review_status, "draft");
  EXPECT_EQ(*open->entries[1].review_notes,
            (std::vector<std::string>{
                "validation_report overall status is `PASS`, so evidence is not yet review-complete",
                "pharma_validation status is `pending`, so pharma qualification evidence remains open"}));
  // Any byte of a document changes its digest.
  write("vr_spaced.json", testing::validation_report_text() + " ");
  auto spaced = build_assessment_table(p("config.json"), p("vr_spaced.json"), p("pharma.json"), false);
  EXPECT_NE(spaced->entries[0].evidence_refs[0].sha256, t->entries[0].evidence_refs[0].sha256);
}

// Several inputs carry two faults, and the one reported shows which check runs first. Moving a
// check in the builder can therefore fail a row even though the input is still refused.
TEST_F(Builders, AssessmentFailuresInOrder) {
  Value bad_plan = testing::config_json();
  // This file also gets an empty question list below. The status is the fault reported, so the
  // review plan is checked before the number of questions.
  bad_plan["review_plan"]["status"] = "reviewed";
  bad_plan["questions_of_interest"] = Value::array();
  write("bad_plan.json", bad_plan);
  Value no_questions = testing::config_json();
  no_questions["questions_of_interest"] = Value::array();
  write("no_questions.json", no_questions);
  Value bad_level = testing::config_json();
  // The fault sits in the second question, so it is found only if checking goes past the first.
  // Levels are exact words, hence the capital L is enough to fail.
  bad_level["questions_of_interest"][1]["decision_impact"] = "Low";
  write("bad_level.json", bad_level);
  Value v2 = testing::config_json();
  v2["schema_version"] = "m15_config_v2";
  write("v2.json", v2);
  // The explicit std::string selects the overload that writes the text unchanged, not the one that
  // serialises a Value.
  write("vr_v0.json", std::string(R"({"schema_version": "validation_report_v0"})"));
  write("vr_no_overall.json", std::string(R"({"schema_version": "validation_report_v1"})"));
  // The status is present but is a number. The lookup wants a string, so the result is the same
  // message as for an absent member.
  write("pharma_no_status.json", std::string(R"({"schema_version": "tarvelin.pharma_validation.v1", "status": 1})"));
  write("not_json.json", std::string("{"));

  struct Case {
    const char *config, *vr, *pharma, *message;
  };
  // In the row with vr_v0.json the pharma file does not exist, yet the report's version is the
  // error: the validation report is checked before the pharma document is opened.
  const Case cases[] = {
      {"missing.json", "vr.json", "pharma.json", "failed to read "},
      {"not_json.json", "vr.json", "pharma.json", "failed to parse "},
      {"v2.json", "vr.json", "pharma.json",
       "unsupported M15 config schema_version: m15_config_v2 (expected m15_config_v1)"},
      {"bad_plan.json", "vr.json", "pharma.json", "unsupported review_plan.status: reviewed"},
      {"no_questions.json", "vr.json", "pharma.json", "m15 config must contain at least one question_of_interest"},
      {"config.json", "vr_v0.json", "missing.json",
       "unsupported validation report schema_version: validation_report_v0 (expected validation_report_v1)"},
      {"config.json", "vr_no_overall.json", "pharma.json",
       "missing validation report overall at JSON pointer /tide4_summary/overall"},
      {"config.json", "vr.json", "pharma_no_status.json", "missing pharma validation status at JSON pointer /status"},
      {"bad_level.json", "vr.json", "pharma.json", "unsupported decision_impact: Low"},
  };
  for (const auto& c : cases) {
    auto t = build_assessment_table(p(c.config), p(c.vr), p(c.pharma), false);
    ASSERT_FALSE(t) << c.config;
    // Only the start is compared, because the read and parse messages go on with a path in the
    // random directory.
    EXPECT_TRUE(t.error().message().starts_with(c.message)) << t.error().message();
  }
  auto unreadable = build_assessment_table(p("missing.json"), p("vr.json"), p("pharma.json"), false);
  EXPECT_EQ(unreadable.error().message(), "failed to read " + p("missing.json").string());
  // The message names just the path; the reason for the failure is kept in the list of causes.
  EXPECT_FALSE(unreadable.error().causes().empty());
}

// Checks the plan's contents first, then the two ties to its table: the digest of the
// configuration's bytes and the set of question ids.
TEST_F(Builders, PlanFromTheTable) {
  write_chain();
  auto plan = build_m15_map(p("config.json"), p("table.json"), false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->document_status, "approved");
  EXPECT_EQ(plan->governance.reviewers, std::vector<std::string>{"Quinn"});
  EXPECT_EQ(plan->linked_artifacts.assessment_table_ref, "m15_assessment_table.json");
  EXPECT_EQ(plan->linked_artifacts.validation_report_ref, std::string("validation_report.json"));
  // The description is one text joined from the criterion, its rationale and its source.
  EXPECT_EQ(plan->technical_acceptance_criteria[0].description, "Suites pass. Rationale: r Source: regulatory.");
  EXPECT_FALSE(plan->generated_at);  // configuration-wide determinism

  // A re-indented configuration is another configuration.
  const std::string compact = core::json::value_to_reader_text(testing::config_json());
  // The table still records the digest of config.json, so the same content in other bytes is
  // refused.
  write("compact.json", compact);
  auto other = build_m15_map(p("compact.json"), p("table.json"), false);
  ASSERT_FALSE(other);
  // Reads the recorded digest back to build the expected message. The iterator needs an lvalue
  // stream, which the dereferenced unique_ptr gives, and that temporary lives until the end of the
  // statement, after the string has been filled.
  const auto table = AssessmentTableArtifact::from_json(
      std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(p("table.json"))), {}));
  EXPECT_TRUE(other.error().message().starts_with(
      "assessment-table source_config_sha256 does not match config: " + table->source_config_sha256 + " != "))
      << other.error().message();

  // Questions compared as sets.
  Value t = parse_file(p("table.json"));
  // After the swap and the copy the ids run Q2, Q1, Q2. Neither order nor a repeated id matters,
  // so the plan still builds.
  std::swap(t["entries"][0], t["entries"][1]);
  t["entries"].push_back(t["entries"][0]);
  write("reordered.json", t);
  EXPECT_TRUE(build_m15_map(p("config.json"), p("reordered.json"), false));
  // The ids are now Q9, Q1, Q2. Both configured questions are still present, but the additional
  // one makes the sets differ.
  t["entries"][0]["qoi_id"] = "Q9";
  write("extra.json", t);
  EXPECT_EQ(build_m15_map(p("config.json"), p("extra.json"), false).error().message(),
            "assessment-table QOI set does not match config questions_of_interest");
}

TEST_F(Builders, PlanGovernanceAndReference) {
  Value cfg = testing::config_json();
  cfg["authors"][0]["name"] = "Ada ";  // matches the trimmed plan, not the governance
  cfg["review_plan"]["status"] = "review_ready";
  write("trailing.json", cfg);
  // The table builds because the review-plan check trims names before matching. The plan then
  // looks for the trimmed sign-off name, Ada, among governance authors that still hold the
  // trailing space, and fails.
  auto t = build_assessment_table(p("trailing.json"), p("vr.json"), p("pharma.json"), true);
  write("t1.json", render_assessment_table_json(*t, true));
  EXPECT_EQ(build_m15_map(p("trailing.json"), p("t1.json"), true).error().message(),
            "governance.authors must include signoff.primary_author");

  cfg["authors"][0]["name"] = "Ada";
  cfg["supporting_artifacts"] =
      Value::array({Value::object({{"artifact_type", "validation_report"}, {"path", "x/y.json"}, {"sha256", "0"}})});
  write("supported.json", cfg);
  t = build_assessment_table(p("supported.json"), p("vr.json"), p("pharma.json"), true);
  // With the evidence references emptied, the plan still names validation_report.json. That is the
  // fixed name for the artifact type, not the path x/y.json listed in the configuration.
  t->entries[0].evidence_refs.clear();
  t->entries[1].evidence_refs.clear();
  write("t2.json", render_assessment_table_json(*t, true));
  auto plan = build_m15_map(p("supported.json"), p("t2.json"), true);
  ASSERT_TRUE(plan) << plan.error().message();
  // The status changes twice: review_ready in the configuration becomes reviewed in the sign-off,
  // and a reviewed sign-off makes the plan frozen.
  EXPECT_EQ(plan->document_status, "frozen");
  EXPECT_EQ(plan->signoff.status, "reviewed");
  EXPECT_EQ(plan->linked_artifacts.validation_report_ref, std::string("validation_report.json"));
}

// Follows criteria through to question conclusions, and conclusions and review notes through to
// the document status.
TEST_F(Builders, ReportConclusionsDeviationsAndStatus) {
  write_chain();
  auto report = build_m15_mar(p("map.json"), p("table.json"), p("vr.json"), p("pharma.json"), false);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->document_status, "approved");
  EXPECT_EQ(report->limitations.size(), 1u);
  EXPECT_EQ(report->questions[1].conclusion_status, "supported");
  // The report has its own flag, false here, and does not take the configuration as input, so it
  // is stamped even though the table and plan are not.
  ASSERT_TRUE(report->generated_at);

  // One unmet criterion for Q1, one that cannot be evaluated for Q2.
  Value plan = parse_file(p("map.json"));
  // The pharma status in the fixtures is ok, so this rule evaluates to not_met, and Q1 becomes
  // not_supported.
  plan["technical_acceptance_criteria"][0]["acceptance_rule"] = "pharma_validation.status == failed";
  plan["technical_acceptance_criteria"][0]["applies_to_question_ids"] = Value::array({"Q1"});
  // The path finds nothing, so the rule is not_evaluable. That leaves Q2 inconclusive, which is
  // weaker than a failed criterion.
  plan["technical_acceptance_criteria"][1]["acceptance_rule"] = "pharma_validation.missing == x";
  plan["technical_acceptance_criteria"][1]["applies_to_question_ids"] = Value::array({"Q2"});
  write("map_mixed.json", plan);
  auto mixed = build_m15_mar(p("map_mixed.json"), p("table.json"), p("vr.json"), p("pharma.json"), true);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->questions[0].conclusion_status, "not_supported");
  EXPECT_EQ(mixed->questions[1].conclusion_status, "inconclusive");
  EXPECT_EQ(mixed->limitations.size(), 2u);
  EXPECT_EQ(mixed->document_status, "draft");

  // A not-ready report ignores an unknown sign-off status; a ready one refuses it.
  plan["signoff"]["status"] = "frozen";
  write("map_frozen_mixed.json", plan);
  EXPECT_EQ(
      build_m15_mar(p("map_frozen_mixed.json"), p("table.json"), p("vr.json"), p("pharma.json"), true)->document_status,
      "draft");
  // Starts again from the plan on disk, whose report was approved above. The report is then ready,
  // so the sign-off status is looked up and refused.
  Value ready = parse_file(p("map.json"));
  ready["signoff"]["status"] = "frozen";
  write("map_frozen.json", ready);
  EXPECT_EQ(
      build_m15_mar(p("map_frozen.json"), p("table.json"), p("vr.json"), p("pharma.json"), true).error().message(),
      "unsupported signoff.status for MAR: frozen");

  // Review notes become numbered deviations and keep the report a draft.
  Value table = parse_file(p("table.json"));
  table["entries"][1]["review_notes"] = Value::array({"n1", "n2"});
  // An empty list counts as no notes, so both deviations belong to Q2.
  table["entries"][0]["review_notes"] = Value::array();
  write("table_notes.json", table);
  auto noted = build_m15_mar(p("map.json"), p("table_notes.json"), p("vr.json"), p("pharma.json"), true);
  ASSERT_TRUE(noted);
  ASSERT_EQ(noted->deviations.size(), 2u);
  // The id joins the question id and the note's position within that question, counted from 1 and
  // padded to two digits.
  EXPECT_EQ(noted->deviations[0].deviation_id, "DEV-Q2-01");
  EXPECT_EQ(noted->deviations[1].deviation_id, "DEV-Q2-02");
  EXPECT_EQ(noted->deviations[1].description, "n2");
  EXPECT_EQ(noted->document_status, "draft");
  EXPECT_EQ(noted->questions[0].conclusion_status, "supported");
}

TEST_F(Builders, ReportFailures) {
  write_chain();
  Value plan = parse_file(p("map.json"));
  // One question stands against the table's two entries.
  plan["questions"] = Value::array({Value::object({{"question_id", "Q1"}, {"question_of_interest", "x"}})});
  write("map_one.json", plan);
  Value v2 = parse_file(p("map.json"));
  v2["schema_version"] = "m15_map_v2";
  write("map_v2.json", v2);
  // The version is a number, so the string lookup reports it as missing, not as an unsupported
  // version.
  write("pharma_number.json", std::string(R"({"schema_version": 1})"));
  struct Case {
    const char *map, *pharma, *message;
  };
  const Case cases[] = {
      {"map_v2.json", "pharma.json", "unsupported map schema_version: m15_map_v2"},
      {"map.json", "pharma_number.json", "missing pharma validation schema_version at JSON pointer /schema_version"},
      {"map_one.json", "pharma.json", "MAP questions do not match assessment-table entries"},
  };
  for (const auto& c : cases) {
    auto r = build_m15_mar(p(c.map), p("table.json"), p("vr.json"), p(c.pharma), true);
    ASSERT_FALSE(r) << c.map;
    // Whole messages are compared here, since none of these three contains a path.
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Separates two kinds of result: a bundle that is returned but marked draft, and an error that
// yields no bundle. Each part runs write_chain again where it needs consistent files, because
// earlier parts overwrite them.
TEST_F(Builders, BundleIntegrity) {
  write_chain();
  auto complete = build_m15_bundle(bundle_inputs(), false);
  ASSERT_TRUE(complete) << complete.error().message();
  EXPECT_EQ(complete->bundle_status, "complete");
  // The flag passed is false; the configuration among the inputs asks for determinism.
  EXPECT_TRUE(complete->deterministic);
  ASSERT_EQ(complete->files.size(), 6u);
  EXPECT_EQ(complete->files[0].path, "m15_config.json");
  EXPECT_EQ(complete->files[5].path, "pharma_validation.json");
  EXPECT_EQ(complete->files[1].bytes, fs::file_size(p("table.json")));

  // An edited table still reads but no longer re-renders.
  std::string table((std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(p("table.json")))), {});
  // The search text with its quotes is 5 characters long and its replacement has the same length,
  // so the file stays valid JSON. Only the first occurrence changes.
  write("table.json", table.replace(table.find("\"cu1\""), 5, "\"cuX\""));
  auto edited = build_m15_bundle(bundle_inputs(), false);
  ASSERT_TRUE(edited) << edited.error().message();
  // The mismatch is recorded as a flag and lowers the status to draft; it does not stop the build.
  EXPECT_FALSE(edited->integrity.deterministic_re_render_verified);
  EXPECT_EQ(edited->bundle_status, "draft");

  // A blank reviewer listed among the reviewers: incomplete roles.
  write_chain();
  // The table was restored by write_chain just above, so the report is the one document edited in
  // this part.
  Value mar = parse_file(p("mar.json"));
  mar["signoff"]["qa_reviewer"] = " ";
  // The blank name goes into both places so that the sign-off still agrees with the governance
  // list, and the blank itself is what gets noticed.
  mar["governance"]["reviewers"] = Value::array({" "});
  write("mar.json", mar);
  auto blank = build_m15_bundle(bundle_inputs(), false);
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_EQ(blank->integrity.missing_signoff_roles, std::vector<std::string>{"qa_reviewer"});
  EXPECT_FALSE(blank->integrity.signoff_roles_complete);
  // The blank still differs from the other two names, so the roles count as distinct although one
  // is unfilled.
  EXPECT_TRUE(blank->integrity.signoff_roles_distinct);
  EXPECT_EQ(blank->bundle_status, "draft");

  // Unlike the blank role, an unknown version is an error and no bundle is returned.
  mar["schema_version"] = "m15_mar_v2";
  write("mar.json", mar);
  EXPECT_EQ(build_m15_bundle(bundle_inputs(), false).error().message(), "unsupported mar schema_version: m15_mar_v2");

  // A table built from another configuration fails the plan's rebuild.
  write_chain();
  Value other = testing::config_json();
  other["context_of_use"] = "another";
  // Written after the chain, so the table on disk still records the digest of the former
  // configuration.
  write("config.json", other);
  auto rebuilt = build_m15_bundle(bundle_inputs(), false);
  ASSERT_FALSE(rebuilt);
  EXPECT_TRUE(rebuilt.error().message().starts_with("assessment-table source_config_sha256 does not match config"));
}

}  // namespace
}  // namespace qx::regulatory
