// Record builders of the plan and the report; see record_builders.hpp.
#include "regulatory/record_builders.hpp"

#include <algorithm>

#include "regulatory/checks.hpp"

namespace qx::regulatory {

namespace {

// "<bundle file name of the role>#<pointer>".
std::string evidence_ref(std::string_view role, std::string_view pointer) {
  // The pointers passed in this file start with a slash, so "/status" gives the file name followed
  // by "#/status".
  return artifact_default_file_name(role, {}) + "#" + std::string(pointer);
}

}  // namespace

// The set drops repeated ids and sorts them, so the result shows which ids occur, not how often or
// in what order.
std::set<std::string> collect_qoi_id_set(const std::vector<QuestionOfInterest>& questions) {
  std::set<std::string> out;
  for (const auto& q : questions) out.insert(q.qoi_id);
  return out;
}

std::set<std::string> collect_assessment_qoi_id_set(const std::vector<AssessmentEntry>& entries) {
  std::set<std::string> out;
  for (const auto& e : entries) out.insert(e.qoi_id);
  return out;
}

std::set<std::string> collect_map_question_id_set(const std::vector<MapQuestionRef>& questions) {
  std::set<std::string> out;
  for (const auto& q : questions) out.insert(q.question_id);
  return out;
}

// Unlike the id sets, this keeps the order of the questions and any repeats, one pair per
// question.
std::vector<MapQuestionRef> collect_string_pairs(const std::vector<QuestionOfInterest>& questions) {
  std::vector<MapQuestionRef> out;
  for (const auto& q : questions) out.push_back({q.qoi_id, q.question});
  return out;
}

std::vector<std::string> collect_first_string_field(const std::vector<PersonRole>& people) {
  std::vector<std::string> out;
  for (const auto& p : people) out.push_back(p.name);
  return out;
}

// Gives one plan criterion per configured criterion, in the same order. conclude_mar_question
// pairs criteria with results by position, so that order matters.
std::vector<MapCriterion> build_map_criteria(const std::vector<ConfigCriterion>& criteria) {
  std::vector<MapCriterion> out;
  for (const auto& c : criteria) {
    // Folds three texts into one. Description "Ratio in range.", rationale "Usual limit." and
    // source "protocol" give "Ratio in range. Rationale: Usual limit. Source: protocol."; only the
    // last period is added here.
    out.push_back({c.criterion_id, c.description + " Rationale: " + c.rationale + " Source: " + c.source + ".",
                   c.target, c.applies_to_qoi});
  }
  return out;
}

// Returns the path of the first matching reference, going through the entries in order and through
// each entry's references in order. Later matches are ignored.
std::optional<std::string> next_validation_report_ref(const std::vector<AssessmentEntry>& entries) {
  for (const auto& e : entries) {
    for (const auto& ref : e.evidence_refs) {
      if (ref.artifact_type == "validation_report") return ref.path;
    }
  }
  return std::nullopt;
}

// A reference that was already found wins. Otherwise a validation report among the supporting
// artifacts yields the default file name, not that artifact's own path, and with neither the
// result is empty.
std::optional<std::string> resolve_validation_report_ref(std::optional<std::string> found,
                                                         const std::vector<ArtifactRef>& supporting) {
  if (found) return found;
  const bool listed = std::any_of(supporting.begin(), supporting.end(),
                                  [](const ArtifactRef& a) { return a.artifact_type == "validation_report"; });
  if (listed) return artifact_default_file_name("validation_report", {});
  return std::nullopt;
}

// Derives one conclusion per question from the criteria mapped to it. criteria[i] and results[i]
// must describe the same criterion, because their ids are not compared.
std::vector<MarQuestionResult> conclude_mar_question(const std::vector<MapQuestionRef>& questions,
                                                     const std::vector<MapCriterion>& criteria,
                                                     const std::vector<MarCriterionResult>& results) {
  // Stops at the shorter list so that neither index runs past its end: with 3 criteria and 2
  // results, the third criterion is left out and does not count as mapped.
  const std::size_t paired = std::min(criteria.size(), results.size());
  std::vector<MarQuestionResult> out;
  for (const auto& q : questions) {
    bool mapped = false;
    bool not_met = false;
    bool not_evaluable = false;
    for (std::size_t i = 0; i < paired; ++i) {
      const auto& ids = criteria[i].applies_to_question_ids;
      // A criterion with no id list applies to no question, rather than to all of them.
      if (!ids || std::find(ids->begin(), ids->end(), q.question_id) == ids->end()) continue;
      mapped = true;
      // Both flags stay set once raised, so the order of the results does not affect the
      // conclusion.
      not_met = not_met || results[i].status == "not_met";
      not_evaluable = not_evaluable || results[i].status == "not_evaluable";
    }
    MarQuestionResult r;
    r.question_id = q.question_id;
    r.question_of_interest = q.question_of_interest;
    // The order of these tests sets the precedence: a failed criterion outweighs one that could
    // not be evaluated. Statuses "not_evaluable" and "not_met" together give "not_supported".
    if (not_met) {
      r.conclusion_status = "not_supported";
      r.conclusion = "At least one mapped technical acceptance criterion was not met for " + q.question_id + ".";
    } else if (not_evaluable) {
      r.conclusion_status = "inconclusive";
      r.conclusion =
          "One or more mapped technical acceptance criteria could not be evaluated for " + q.question_id + ".";
    } else if (!mapped) {
      r.conclusion_status = "inconclusive";
      r.conclusion = "No technical acceptance criterion is mapped to " + q.question_id + ".";
    } else {
      // Reached only with at least one mapped criterion and neither flag set, so a question
      // without criteria does not end up as supported.
      r.conclusion_status = "supported";
      r.conclusion = "All mapped technical acceptance criteria were met for " + q.question_id + ".";
    }
    // The same two references are attached whatever the conclusion is.
    r.evidence_refs = {evidence_ref("validation_report", "/tide4_summary/overall"),
                       evidence_ref("pharma_validation", "/status")};
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<MarDatasetResult> build_mar_dataset_results(const std::vector<DatasetRef>& datasets) {
  std::vector<MarDatasetResult> out;
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    // Position decides the evidence: the first dataset points to the workspace digest in the
    // validation report, later ones to the pharma validation summary. With three datasets that is
    // one and two, so reordering the input changes the references.
    out.push_back(
        {datasets[i].dataset_id, i == 0 ? evidence_ref("validation_report", "/dataset_fingerprint/workspace_sha256")
                                        : evidence_ref("pharma_validation", "/summary")});
  }
  return out;
}

std::vector<MarMethodResult> build_mar_method_results(const std::vector<MethodRef>& methods) {
  std::vector<MarMethodResult> out;
  for (const auto& m : methods) {
    out.push_back({m.method_id, "completed", std::string("Executed with deterministic evidence bundle generation.")});
  }
  return out;
}

// Returns true when a digest does not have 64 characters, the length of a SHA-256 value in
// hexadecimal. An empty digest is therefore flagged.
bool any_artifact_flagged(const ArtifactRef& assessment_table, const ArtifactRef& map, const ArtifactRef& mar,
                          const ArtifactRef& validation_report, const std::optional<ArtifactRef>& pharma_validation) {
  // Loops over pointers so that the four references are not copied into the list.
  for (const ArtifactRef* ref : {&assessment_table, &map, &mar, &validation_report}) {
    if (ref->sha256.size() != 64) return true;
  }
  // An absent pharma validation is not flagged; the check on the left also keeps the empty
  // optional from being read.
  return pharma_validation && pharma_validation->sha256.size() != 64;
}

}  // namespace qx::regulatory
