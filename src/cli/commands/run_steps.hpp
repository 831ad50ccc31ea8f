// The parts of `run` shared by its two workflows (run_legacy.cpp and
// run_spec.cpp): the import written as a workspace file, the preprocessing
// child, the baseline comparison gate and the summary printed at the end.
// Internal to the run command.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/commands/handler.hpp"
#include "cli/commands/report.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/out_dir.hpp"
#include "config/analysis_spec.hpp"
#include "config/run_config.hpp"
#include "core/json/value.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/plan.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::cli::commands::run_steps {

inline constexpr std::string_view kRunTarget = "qx_cli::run";

// The process-wide pool sized from a configuration's thread count (parity
// off); the first sizing in a process wins.
void size_thread_pool(std::uint64_t threads);

// Creates the directory with its missing parents; nothing for an empty path.
// With `created`, the directories made are recorded there and removed again
// (innermost first, while empty) unless it is kept: a step that fails leaves
// no empty folder of its own behind.
HandlerResult create_dirs(const std::filesystem::path& dir, support::CreatedOutDir* created = nullptr);

// Writes the workspace as a pretty JSON file (keys sorted), parents created.
HandlerResult write_workspace(const std::filesystem::path& path, const translate::pyhf::Workspace& workspace);

// The import of a specification run by its input's kind, written to the
// plan's workspace_json. Nothing for mode workspace_json.
HandlerResult import_spec_input(const pipeline::AnalysisPlan& plan);

// Writes the preprocessing configuration and runs the Python preprocessing
// module on the plan's workspace_json with inherited streams. In mode
// workspace_json the user's file is first copied to the plan's
// workspace_json, and only the copy is rewritten.
HandlerResult run_preprocessing(const config::PreprocessingStep& step, const pipeline::PreprocessPlan& preprocess,
                                const pipeline::AnalysisPlan& plan);

// The baseline comparison gate: none when disabled, the comparison report's
// path when the script passed, or the error.
support::CmdResult<std::optional<std::filesystem::path>> run_baseline_compare_gate(
    const std::filesystem::path& spec_path, const config::AnalysisSpecV0& spec);

// Prints the summary: pretty JSON and one line feed on standard output.
HandlerResult print_summary(const core::json::Value& summary);

// The report step's inputs from the plan (interpolation and blinding left
// at their defaults).
ReportInputs report_plan_inputs(const pipeline::AnalysisPlan& plan);

// The report step's inputs of a specification's run: the plan's, with the
// specification's blinding and the fit step's channels, taking the fit
// step's result only where a blinded report can draw from it.
ReportInputs spec_report_inputs(const config::AnalysisSpecV0& spec, const pipeline::AnalysisPlan& plan,
                                bool interp_root);

// A specification's plan, checked (pipeline::check_analysis_spec) with its
// gate settings; a refusal names the specification as its context.
support::CmdResult<pipeline::AnalysisPlan> checked_spec_plan(const config::AnalysisSpecV0& spec,
                                                             const std::filesystem::path& spec_path);

// Reads, before any step, the files of the HistFactory exports the run
// reads (the import's, the report's) that their XML names for the bin
// edges, each against its base directory: a layout whose relative paths
// are taken from another folder fails here, naming the folder used and how
// to choose another, not after the fit.
HandlerResult check_spec_exports(const pipeline::AnalysisPlan& plan);

// Refuses, before any step, a file a step would write that is one the run
// reads: the configuration, the HistFactory export's documents and ROOT
// files, a TREx configuration or the input workspace.
HandlerResult check_spec_outputs(const std::filesystem::path& config_path, const config::AnalysisSpecV0& spec,
                                 const pipeline::AnalysisPlan& plan);
HandlerResult check_legacy_outputs(const std::filesystem::path& config_path, const config::RunConfig& config,
                                   const pipeline::LegacyLayout& layout);

HandlerResult run_legacy(const std::filesystem::path& config_path, const config::RunConfig& config,
                         const BundleDir& bundle, bool interp_root);
HandlerResult run_spec(const std::filesystem::path& config_path, const config::AnalysisSpecV0& spec,
                       const BundleDir& bundle, bool interp_root);

}  // namespace qx::cli::commands::run_steps
