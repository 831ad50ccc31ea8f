// The list-shaped parts of the plan and the report: question references and
// acceptance criteria of the plan, the question-id sets that tie the
// configuration, the assessment table and the plan together, and the
// report's per-question conclusions, dataset results and method results.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "regulatory/analysis_plan.hpp"
#include "regulatory/analysis_report.hpp"
#include "regulatory/assessment_table.hpp"
#include "regulatory/config.hpp"

namespace qx::regulatory {

// Ordered sets (byte order, repetitions collapsed) of question ids.
std::set<std::string> collect_qoi_id_set(const std::vector<QuestionOfInterest>& questions);
std::set<std::string> collect_assessment_qoi_id_set(const std::vector<AssessmentEntry>& entries);
std::set<std::string> collect_map_question_id_set(const std::vector<MapQuestionRef>& questions);

// One plan question per configuration question: qoi_id and question copied.
std::vector<MapQuestionRef> collect_string_pairs(const std::vector<QuestionOfInterest>& questions);
// The authors' names exactly as stored.
std::vector<std::string> collect_first_string_field(const std::vector<PersonRole>& people);
// One plan criterion per configuration criterion: description "{} Rationale:
// {} Source: {}.", the target as acceptance rule, the question ids copied.
std::vector<MapCriterion> build_map_criteria(const std::vector<ConfigCriterion>& criteria);

// The path of the first evidence reference of type "validation_report"
// (entries in order, references in order), if any.
std::optional<std::string> next_validation_report_ref(const std::vector<AssessmentEntry>& entries);
// That path, else "validation_report.json" when a supporting artifact of
// that type exists, else none.
std::optional<std::string> resolve_validation_report_ref(std::optional<std::string> found,
                                                         const std::vector<ArtifactRef>& supporting);

// One conclusion per plan question. Criteria and results are paired by
// position (up to the shorter list); a criterion maps to a question when its
// question ids list it. Any mapped "not_met": "not_supported"; else any
// "not_evaluable": "inconclusive"; else, when at least one criterion maps,
// "supported". A question that no criterion maps to has no evidence behind
// it and is concluded "inconclusive" as well, never "supported".
std::vector<MarQuestionResult> conclude_mar_question(const std::vector<MapQuestionRef>& questions,
                                                     const std::vector<MapCriterion>& criteria,
                                                     const std::vector<MarCriterionResult>& results);

// The first dataset's provenance is the validation report's workspace digest,
// every later one the pharma document's summary.
std::vector<MarDatasetResult> build_mar_dataset_results(const std::vector<DatasetRef>& datasets);
// Every method "completed", with the fixed note.
std::vector<MarMethodResult> build_mar_method_results(const std::vector<MethodRef>& methods);

// True when one of the entries' digests is not 64 characters long; an absent
// optional entry is not flagged.
bool any_artifact_flagged(const ArtifactRef& assessment_table, const ArtifactRef& map, const ArtifactRef& mar,
                          const ArtifactRef& validation_report, const std::optional<ArtifactRef>& pharma_validation);

}  // namespace qx::regulatory
