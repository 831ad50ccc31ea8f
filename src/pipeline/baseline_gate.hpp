// The baseline comparison gate of a specification run, up to the point where
// its child process starts: the gate's settings checked, the baseline
// directory resolved against the specification's directory, the manifest it
// must hold, the comparison script and schema found, the report path and the
// script's arguments. Running the script belongs to the command layer.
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
// Where `make install` puts the script, the schema and the Python package,
// below the installation prefix (the parent of its bin/).
inline constexpr std::string_view kInstalledCompareScript =
    "share/tarvelin/tools/compare_trex_analysis_spec_with_latest_baseline.py";
inline constexpr std::string_view kInstalledSpecSchema = "share/tarvelin/schemas/trex/analysis_spec_v0.schema.json";
inline constexpr std::string_view kInstalledPythonDir = "share/tarvelin/python";

// The gate's settings that the run relies on: max_slowdown is a number of at
// least 1 (infinity: no limit); anything else, NaN included, is refused with
// "gates.baseline_compare.max_slowdown must be a number of at least 1 (.inf
// for no limit), got {}".
Result<void> check_gate_settings(const config::BaselineCompareGate& gate);

// The comparison script, the schema it is given and the folder of the
// program's Python package (none when that folder does not hold it).
struct GateTools {
  std::filesystem::path script;
  std::filesystem::path schema;
  std::optional<std::filesystem::path> python_dir;
};

// Where the gate's tools are: beside the running program (`program`, its own
// file) only, in its folder and its three nearest ancestors, each as a
// checkout (tests/, docs/; the build tree lies below one) or as an
// installation prefix (share/tarvelin/). The first place holding the script
// is taken; its schema must be there too ("analysis spec schema is missing:
// {}"). Nothing in or above the working directory is looked at. With no
// script beside the program the message says where it looked and how to
// install it (kNoGateScript, then the folders, then kInstallGateScript).
Result<GateTools> find_gate_tools(const std::optional<std::filesystem::path>& program);

inline constexpr std::string_view kNoGateScript =
    "baseline_compare gate requires its comparison script beside the program, but none was found";
inline constexpr std::string_view kInstallGateScript =
    "`make install PREFIX=<prefix>` puts it in <prefix>/share/tarvelin/tools for <prefix>/bin/tarvelin, and the "
    "program of a build tree takes its checkout's; a script in or above the working folder is never run";

struct BaselineGateCall {
  std::filesystem::path manifest;
  std::filesystem::path script;
  std::filesystem::path schema;
  std::optional<std::filesystem::path> python_dir;
  std::filesystem::path report;  // in the parent of the baseline directory
  // After the interpreter: the script, "--manifest", the manifest,
  // "--schema", the schema, "--out", the report and, when asked,
  // "--require-same-host".
  std::vector<std::string> args;
};

// The call of an enabled gate, checked in this order: the settings
// (check_gate_settings), the manifest exists ("analysis spec
// baseline_compare gate is enabled, but manifest is missing: {}"), the tools
// are found (find_gate_tools). Then the report's parent directory is created
// (the system's error on failure).
Result<BaselineGateCall> prepare_baseline_gate(const config::BaselineCompareGate& gate,
                                               const std::filesystem::path& spec_path,
                                               const std::optional<std::filesystem::path>& program);

}  // namespace qx::pipeline
