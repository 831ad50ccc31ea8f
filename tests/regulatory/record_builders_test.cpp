// Record builders of the plan and the report.
#include <gtest/gtest.h>

#include "regulatory/record_builders.hpp"

namespace qx::regulatory {
namespace {

// Checks the functions that derive the records of the plan and the report: conclusions for
// questions, criteria and question lists from the configuration, dataset and method results, and
// the link to the validation report. The two helpers build a result with nothing but a status and
// a criterion that differs only in its question ids. As all these criteria share one id, a result
// can belong to a criterion only through its position, so the order of both lists matters in every
// call of conclude_mar_question.
MarCriterionResult result(const char* status) { return {"", status, std::nullopt, std::nullopt}; }
// An empty optional means that the criterion names no questions; the list is taken by value and
// moved on into the record.
MapCriterion criterion(std::optional<std::vector<std::string>> ids) { return {"C", "d", "r", std::move(ids)}; }

TEST(RecordBuilders, QuestionConclusions) {
  const std::vector<MapQuestionRef> questions = {{"Q1", "one"}, {"Q2", "two"}, {"Q3", "three"}, {"Q4", "four"}};
  const std::vector<MapCriterion> criteria = {
      criterion(std::vector<std::string>{"Q1", "Q2"}), criterion(std::vector<std::string>{"Q2"}),
      criterion(std::vector<std::string>{"Q1", "Q3"}), criterion(std::nullopt),
      criterion(std::vector<std::string>{"Q4"})};  // no result: the lists pair up to the shorter
  // Traced by position: Q1 has the first and third criterion, both met. Q2 has the first, met, and
  // the second, not evaluable. Q3 has only the third. The `not_met` belongs to the criterion
  // without ids and so must not pull any question down.
  const std::vector<MarCriterionResult> results = {result("met"), result("not_evaluable"), result("met"),
                                                   result("not_met")};
  const auto out = conclude_mar_question(questions, criteria, results);
  // One conclusion for each question, in the order of the questions, which the indexes below rely
  // on.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].conclusion_status, "supported");
  EXPECT_EQ(out[0].conclusion, "All mapped technical acceptance criteria were met for Q1.");
  EXPECT_EQ(out[1].conclusion_status, "inconclusive");
  EXPECT_EQ(out[1].conclusion, "One or more mapped technical acceptance criteria could not be evaluated for Q2.");
  EXPECT_EQ(out[2].conclusion_status, "supported");
  // Q4's only criterion has no result, and the criterion without ids maps to
  // nothing: no evidence, so no support is claimed.
  EXPECT_EQ(out[3].conclusion_status, "inconclusive");
  EXPECT_EQ(out[3].conclusion, "No technical acceptance criterion is mapped to Q4.");
  EXPECT_EQ(out[3].question_of_interest, "four");
  // Neither the questions nor the criteria and results carry these two pointers; the builder
  // supplies them itself.
  EXPECT_EQ(out[0].evidence_refs, (std::vector<std::string>{"validation_report.json#/tide4_summary/overall",
                                                            "pharma_validation.json#/status"}));

  // A failed criterion outweighs one that could not be evaluated, even when it comes later in the
  // list. Stopping at the first result that is not `met` would give `inconclusive` here.
  const auto failing = conclude_mar_question(
      {{"Q1", "one"}}, {criterion(std::vector<std::string>{"Q1"}), criterion(std::vector<std::string>{"Q1"})},
      {result("not_evaluable"), result("not_met")});
  EXPECT_EQ(failing[0].conclusion_status, "not_supported");
  EXPECT_EQ(failing[0].conclusion, "At least one mapped technical acceptance criterion was not met for Q1.");
}

TEST(RecordBuilders, PlanRecordsAndSets) {
  const auto criteria = build_map_criteria({{"C1", "Must pass", "", "x == y", "scientific.", {"Q1"}}});
  // The description, rationale and source are joined as they are, with a closing full stop added,
  // so a source that ends in one shows two. The target is kept apart as the acceptance rule.
  EXPECT_EQ(criteria[0].description, "Must pass Rationale:  Source: scientific..");
  EXPECT_EQ(criteria[0].acceptance_rule, "x == y");
  EXPECT_EQ(criteria[0].applies_to_question_ids, std::vector<std::string>{"Q1"});

  const std::vector<QuestionOfInterest> qs = {
      {"Q2", "b", "", "", "", ""}, {"Q1", "a", "", "", "", ""}, {"Q2", "c", "", "", "", ""}};
  // The set drops the second Q2 and sorts the rest, while collect_string_pairs keeps all three
  // questions in order, so index 2 is the repeated Q2 with its own text.
  EXPECT_EQ(collect_qoi_id_set(qs), (std::set<std::string>{"Q1", "Q2"}));
  EXPECT_EQ(collect_string_pairs(qs)[2].question_of_interest, "c");
  EXPECT_TRUE(collect_qoi_id_set({}).empty());
}

TEST(RecordBuilders, ReportDatasetsAndMethods) {
  // The first dataset refers to the workspace hash in the validation report, the second and third
  // to the summary of the pharma validation.
  const auto datasets = build_mar_dataset_results({{"D1", "", ""}, {"D2", "", ""}, {"D3", "", ""}});
  ASSERT_EQ(datasets.size(), 3u);
  EXPECT_EQ(datasets[0].provenance_ref, "validation_report.json#/dataset_fingerprint/workspace_sha256");
  EXPECT_EQ(datasets[1].provenance_ref, "pharma_validation.json#/summary");
  EXPECT_EQ(datasets[2].provenance_ref, "pharma_validation.json#/summary");
  // The planned method has no status or notes; the builder fills in the same words for a method
  // without asking how a run went.
  const auto methods = build_mar_method_results({{"M1", "", std::nullopt}});
  EXPECT_EQ(methods[0].status, "completed");
  EXPECT_EQ(methods[0].notes, std::string("Executed with deterministic evidence bundle generation."));
}

TEST(RecordBuilders, ValidationReportReference) {
  AssessmentEntry entry;
  entry.evidence_refs = {{"pharma_validation", "p.json", "", std::nullopt},
                         {"validation_report", "stored/vr.json", "", std::nullopt}};
  // The pharma reference in front is passed over, and the stored path is returned as it stands,
  // not a standard file name.
  EXPECT_EQ(next_validation_report_ref({entry}), std::string("stored/vr.json"));
  const std::vector<ArtifactRef> supporting = {{"validation_report", "elsewhere.json", "", std::nullopt}};
  // A supporting artifact counts only as a sign that a report exists: the answer is the standard
  // name and not `elsewhere.json`. With no supporting artifact either, there is no reference.
  EXPECT_EQ(resolve_validation_report_ref(std::nullopt, supporting), std::string("validation_report.json"));
  EXPECT_EQ(resolve_validation_report_ref(std::nullopt, {}), std::nullopt);
}

}  // namespace
}  // namespace qx::regulatory
