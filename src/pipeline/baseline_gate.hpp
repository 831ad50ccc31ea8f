// The baseline comparison gate of a specification run, up to the point where
// its child process starts: the baseline directory resolved against the
// specification's directory, the manifest it must hold, the repository's
// comparison script and schema, the report path and the script's arguments.
// Running the script belongs to the command layer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/analysis_spec.hpp"
#include "pipeline/result.hpp"

namespace qx::pipeline {

inline constexpr std::string_view kCompareScript = "tests/compare_trex_analysis_spec_with_latest_baseline.py";
inline constexpr std::string_view kSpecSchema = "docs/schemas/trex/analysis_spec_v0.schema.json";
inline constexpr std::string_view kCompareReportName = "trex_analysis_spec_compare_report.json";

struct BaselineGateCall {
  std::filesystem::path manifest;
  std::filesystem::path script;
  std::filesystem::path schema;
  std::filesystem::path report;  // in the parent of the baseline directory
  // After the interpreter: the script, "--manifest", the manifest,
  // "--schema", the schema, "--out", the report and, when asked,
  // "--require-same-host".
  std::vector<std::string> args;
};

// The call of an enabled gate, checked in this order: the manifest exists
// ("analysis spec baseline_compare gate is enabled, but manifest is
// missing: {}"), a repository root was found ("baseline_compare gate
// requires repository tools under tests/, but repo root was not found from
// current directory"), the script exists ("baseline_compare helper script is
// missing: {}"), the schema exists ("analysis spec schema is missing: {}").
// Then the report's parent directory is created (the system's error on
// failure).
Result<BaselineGateCall> prepare_baseline_gate(const config::BaselineCompareGate& gate,
                                               const std::filesystem::path& spec_path,
                                               const std::optional<std::filesystem::path>& repo_root);

}  // namespace qx::pipeline
