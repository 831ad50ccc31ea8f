// Small documents shared by the regulatory tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/json/value_reader.hpp"

namespace qx::regulatory::testing {

// The value of a JSON text the test wrote itself (a reader failure is a
// fault of the test).
inline core::json::Value parse(std::string_view text) {
  auto value = core::json::parse_value(text);
  // Throwing stops the test at the faulty text and shows it, where a default Value would only
  // surface later as a puzzling mismatch.
  if (!value) throw std::runtime_error("test JSON does not parse: " + std::string(text));
  // The result object is local but its content is reached through a dereference, so without the
  // move the return would copy the whole tree.
  return std::move(*value);
}

// The value of a JSON file.
inline core::json::Value parse_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // text, which is no JSON value, so parse throws.
  std::ifstream in(path, std::ios::binary);
  return parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

// A complete M15 configuration: two questions, two criteria, review plan
// approved.
inline core::json::Value config_json() {
  // Each call parses anew, so callers may edit what they get. The parts refer to each other:
  // applies_to_qoi uses the two question ids, primary_author is the first author, and the two
  // targets are met by the default texts of the functions below. Change them together.
  return parse(R"({
    "schema_version": "m15_config_v1",
    "deterministic": true,
    "jurisdiction_profile": "ich_core",
    "product_context": {"program_name": "P", "compound_name": "C", "indication": "I", "sponsor": "S"},
    "context_of_use": "dose selection",
    "questions_of_interest": [
      {"qoi_id": "Q1", "question": "first?", "context_of_use": "cu1", "model_influence": "medium",
       "consequence_of_wrong_decision": "high", "decision_impact": "low"},
      {"qoi_id": "Q2", "question": "second?", "context_of_use": "cu2", "model_influence": "low",
       "consequence_of_wrong_decision": "low", "decision_impact": "high"}
    ],
    "planned_datasets": [{"dataset_id": "D1", "description": "d", "purpose": "p"}],
    "methods": [{"method_id": "M1", "description": "m", "software_ref": "sw"}],
    "authors": [{"name": "Ada", "role": "modeller"}, {"name": "Ben", "role": "statistician"}],
    "technical_acceptance_criteria": [
      {"criterion_id": "C1", "description": "Suites pass.", "rationale": "r", "source": "regulatory",
       "target": "validation_report.tide4_summary.overall == pass", "applies_to_qoi": ["Q1"]},
      {"criterion_id": "C2", "description": "Qualified.", "rationale": "r", "source": "operational",
       "target": "pharma_validation.status == ok", "applies_to_qoi": ["Q1", "Q2"]}
    ],
    "supporting_artifacts": [],
    "review_plan": {"primary_author": "Ada", "qa_reviewer": "Quinn", "approver": "Alex", "status": "approved"},
    "reporting_strategy": {"assessment_table_required": true, "map_required": true, "mar_required": true}
  })");
}

inline std::string validation_report_text(const std::string& overall = "pass") {
  // The argument is pasted between the quotes without escaping, so it has to be valid inside a
  // JSON string. With the default, the target of criterion C1 holds.
  return R"({"schema_version": "validation_report_v1", "dataset_fingerprint": {"workspace_sha256": "ab"},
             "tide4_summary": {"overall": ")" +
         overall + R"(", "suites": {}}})";
}

inline std::string pharma_text(const std::string& status = "ok") {
  // Only the top-level status follows the argument; the single run keeps its result `ok` whatever
  // is passed. The default meets the target of criterion C2.
  return R"({"schema_version": "tarvelin.pharma_validation.v1", "status": ")" + status +
         R"(", "summary": {}, "runs": [{"result": "ok"}]})";
}

}  // namespace qx::regulatory::testing
