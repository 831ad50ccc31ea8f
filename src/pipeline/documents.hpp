// The JSON documents the run pipeline prints or writes besides the run
// bundle: the digests `validate` prints, the summaries `run` prints, and the
// configuration file handed to the preprocessing child. All are free-form
// values whose keys come out in ascending byte order; paths are JSON strings
// of their text, and a path that is not valid UTF-8 is refused with "path
// contains invalid UTF-8 characters" (before anything is printed).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/analysis_spec.hpp"
#include "config/run_config.hpp"
#include "core/json/value.hpp"
#include "core/yaml/value.hpp"
#include "pipeline/plan.hpp"
#include "pipeline/result.hpp"

namespace qx::pipeline {

// The path as a JSON string, or the refusal above.
Result<core::json::Value> path_json(const std::filesystem::path& path);
// null for none.
Result<core::json::Value> optional_path_json(const std::optional<std::filesystem::path>& path);

// The outline of a plan as `validate` prints it and the run bundle records
// it: which steps run ("fit", "import", "profile_scan", "report"), "threads"
// and "workspace_json".
Result<core::json::Value> plan_outline(const AnalysisPlan& plan);

// `validate` on a legacy configuration: config_type "run_config_legacy",
// the report settings and the paths as written.
Result<core::json::Value> legacy_digest(const config::RunConfig& config);

// `validate` on a specification: config_type "analysis_spec_v0", the gate
// settings with the checked manifest (null when the gate is disabled), the
// input mode and the outline of the plan.
Result<core::json::Value> spec_digest(const config::AnalysisSpecV0& spec, const AnalysisPlan& plan,
                                      const std::optional<std::filesystem::path>& manifest);

// The fixed layout of a legacy run under its out_dir.
struct LegacyLayout {
  std::filesystem::path inputs_dir;      // out_dir / "inputs"
  std::filesystem::path artifacts_dir;   // out_dir / "artifacts"
  std::filesystem::path workspace_json;  // inputs_dir / "workspace.json"
};
LegacyLayout legacy_layout(const config::RunConfig& config);

// What a legacy run prints: the artifacts directory, the inputs and out_dir.
Result<core::json::Value> legacy_summary(const config::RunConfig& config);

// The channels a specification run's report blinds (trimmed, each once) and
// the run's outputs that saw their data: "fit_json" when the fit step's
// channels include one, "scan_json" for a profile scan, which fits every
// channel. None when the report blinds nothing or does not run.
struct BlindedOutputs {
  std::vector<std::string> regions;
  std::vector<std::string> outputs_with_blinded_data;
};
std::optional<BlindedOutputs> blinded_outputs(const config::AnalysisSpecV0& spec, const AnalysisPlan& plan);

// What a specification run prints; `gate_report` is the comparison report of
// a gate that ran and passed. A run whose report blinds channels adds
// "blinding" with "regions" and "outputs_with_blinded_data"
// (blinded_outputs); the report's artifacts never see the blinded data.
Result<core::json::Value> spec_summary(const config::AnalysisSpecV0& spec, const AnalysisPlan& plan,
                                       const std::optional<std::filesystem::path>& gate_report);

// The preprocessing configuration: {"enabled": true, "steps": [...]}, each
// step converted from its YAML value. A step with no JSON form fails with
// "execution.preprocessing.steps[{i}] has no JSON form: {reason}".
Result<core::json::Value> preprocess_config(std::span<const core::yaml::Value> steps);

}  // namespace qx::pipeline
