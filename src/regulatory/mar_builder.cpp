// The model-analysis-report builder; see builders.hpp.
#include <algorithm>
#include <cstdio>

#include "regulatory/acceptance_rule.hpp"
#include "regulatory/builders.hpp"
#include "regulatory/checks.hpp"
#include "regulatory/evidence.hpp"
#include "regulatory/record_builders.hpp"

namespace qx::regulatory {

namespace {

// "DEV-{qoi_id}-{n}" with n written with at least two digits.
std::string deviation_id(const std::string& qoi_id, std::size_t n) {
  // Room for any 64-bit count: at most 20 digits and the terminator. The width is a minimum, so 3
  // gives "03" and 100 gives "100".
  char digits[24];
  std::snprintf(digits, sizeof digits, "%02zu", n);
  return "DEV-" + qoi_id + "-" + digits;
}

}  // namespace

// Builds the report in three stages: load and cross-check the inputs, judge each criterion of the
// plan and gather open review notes, then derive the status and fill in the report. The plan
// supplies the criteria, people and profile; the validation documents supply the evidence the
// rules are evaluated against.
M15Result<MarArtifact> build_m15_mar(const fs::path& map_path, const fs::path& table_path,
                                     const fs::path& validation_path, const fs::path& pharma_path, bool deterministic) {
  auto map = load_map(map_path);
  if (!map) return std::unexpected(map.error());
  const MapArtifact& plan = map->document;
  // The plan comes from a file, so the rules build_m15_map applied are tested again on what the
  // file holds. This happens before the other inputs are read.
  if (auto ok = check_governance_signoff(plan.governance, plan.signoff); !ok) return std::unexpected(ok.error());

  auto table = load_assessment_table(table_path, VersionMessage::Bare);
  if (!table) return std::unexpected(table.error());
  auto validation = load_validation_report(validation_path, VersionMessage::Bare);
  if (!validation) return std::unexpected(validation.error());
  auto pharma = load_pharma_validation(pharma_path, VersionMessage::Bare);
  if (!pharma) return std::unexpected(pharma.error());

  if (collect_map_question_id_set(plan.questions) != collect_assessment_qoi_id_set(table->document.entries)) {
    return m15_fail("MAP questions do not match assessment-table entries");
  }

  std::vector<MarCriterionResult> results;
  for (const auto& criterion : plan.technical_acceptance_criteria) {
    MarCriterionResult r = evaluate_acceptance_rule(criterion.acceptance_rule, validation->value, pharma->value);
    // The evaluator receives only the rule and the two evidence trees, so the identifier has to be
    // added here. Results keep the order of the plan's criteria.
    r.criterion_id = criterion.criterion_id;
    results.push_back(std::move(r));
  }
  const auto has_status = [&](std::string_view s) {
    // False when there are no results, so a plan without criteria sets neither flag below.
    return std::any_of(results.begin(), results.end(), [&](const MarCriterionResult& r) { return r.status == s; });
  };
  const bool any_not_met = has_status("not_met");
  const bool any_not_evaluable = has_status("not_evaluable");

  std::vector<MarDeviation> deviations;
  for (const auto& entry : table->document.entries) {
    if (!entry.review_notes) continue;
    for (std::size_t i = 0; i < entry.review_notes->size(); ++i) {
      // Numbering restarts for each entry: two notes on "Q1" give DEV-Q1-01 and DEV-Q1-02, and the
      // first note on "Q2" gives DEV-Q2-01.
      deviations.push_back({deviation_id(entry.qoi_id, i + 1), (*entry.review_notes)[i],
                            "Open review note from assessment-table evidence; blocks final support conclusion "
                            "until resolved."});
    }
  }

  std::vector<std::string> limitations = {
      "Conclusions remain bounded by the linked validation and pharma qualification artifacts."};
  // Only a criterion that could not be evaluated adds a limitation. One that was not met still
  // shows in the results and keeps the report a draft.
  if (any_not_evaluable) {
    limitations.push_back("At least one technical acceptance criterion was not evaluable from the supplied artifacts.");
  }

  // One open note is enough to hold the report back: with an "approved" sign-off it comes out as
  // "draft", and without the note, all criteria being met, as "approved".
  const bool ready = !any_not_evaluable && !any_not_met && deviations.empty();
  auto status = mar_document_status(plan.signoff.status, ready);
  if (!status) return std::unexpected(status.error());

  MarArtifact report;
  report.schema_version = std::string(kMarSchema);
  // Only the caller's flag counts here; a time missing from the plan does not carry over to the
  // report.
  report.generated_at = now_rfc3339(deterministic);
  report.document_status = std::move(*status);
  report.jurisdiction_profile = plan.jurisdiction_profile;
  report.profile_requirements = profile_framing(plan.jurisdiction_profile, M15DocumentKind::Mar);
  report.context_of_use = plan.context_of_use;
  report.based_on_map_ref = artifact_default_file_name("map", map_path);
  // Has to come before results is moved into the report below, or the conclusions would be drawn
  // from a moved-from list.
  report.questions = conclude_mar_question(plan.questions, plan.technical_acceptance_criteria, results);
  report.executed_datasets = build_mar_dataset_results(plan.planned_datasets);
  report.methods_executed = build_mar_method_results(plan.methods);
  report.criterion_results = std::move(results);
  report.deviations = std::move(deviations);
  report.limitations = std::move(limitations);
  // Copied and not moved, because plan is a const reference into the loaded document.
  report.governance = plan.governance;
  report.signoff = plan.signoff;
  // These names come from the roles, not the paths, so the report refers to its inputs by their
  // bundle names wherever they were read from.
  report.linked_artifacts.assessment_table_ref = artifact_default_file_name("assessment_table", table_path);
  report.linked_artifacts.validation_report_ref = artifact_default_file_name("validation_report", validation_path);
  report.linked_artifacts.pharma_validation_ref = artifact_default_file_name("pharma_validation", pharma_path);
  return report;
}

}  // namespace qx::regulatory
