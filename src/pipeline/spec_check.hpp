// The one gate between an analysis specification as read from YAML and the
// work `run` and `validate` do with it: the values are checked in a fixed
// order, the first violation ends the check with a message naming the field
// by its dotted path ("execution.profile_scan.points must be >= 2"), and
// every path is resolved against the specification's directory. A missing
// combination.xml is searched for (pipeline/discover.hpp) and a TREx
// configuration written in YAML becomes TREx text (pipeline/trex_text.hpp).
// Nothing is written and no file content is read; `gates` is not looked at
// (the baseline manifest rule below is applied by `validate` and the gate).
#pragma once

#include <filesystem>

#include "config/analysis_spec.hpp"
#include "pipeline/plan.hpp"
#include "pipeline/result.hpp"

namespace qx::pipeline {

// The name of the baseline manifest inside the baseline directory.
inline constexpr std::string_view kBaselineManifestName = "latest_trex_analysis_spec_manifest.json";

// Checks the specification opened through `spec_path` and resolves it into
// the plan, or fails with the first violation (an error of the TREx YAML
// conversion passes unchanged).
Result<AnalysisPlan> check_analysis_spec(const config::AnalysisSpecV0& spec, const std::filesystem::path& spec_path);

// The baseline directory resolved against the specification's directory.
std::filesystem::path resolve_baseline_dir(const config::BaselineCompareGate& gate,
                                           const std::filesystem::path& spec_path);

// The manifest of an enabled gate: the resolved baseline directory joined
// with "latest_trex_analysis_spec_manifest.json". Fails with "analysis spec
// baseline_compare gate is enabled, but manifest is missing: {}" unless it
// is an existing file.
Result<std::filesystem::path> checked_baseline_manifest(const config::BaselineCompareGate& gate,
                                                        const std::filesystem::path& spec_path);

}  // namespace qx::pipeline
