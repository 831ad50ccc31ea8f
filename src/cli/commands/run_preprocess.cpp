// The preprocessing step of a specification run: the configuration file
// "_preprocess_config.json" beside the workspace, then the Python module
// `tarvelin.analysis.preprocess.cli` run by the interpreter TARVELIN_PYTHON
// names, else "python3" from the search path,
// with this process's environment and standard streams, rewriting the
// workspace in place.
//
// In mode workspace_json the workspace is the user's own input file, which
// the module rewrites; it is first copied aside (beside it, under a name
// that is not taken yet), so the original is never lost.
#include <span>
#include <string>
#include <system_error>

#include "cli/commands/run_steps.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/python_tools.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::commands::run_steps {

namespace fs = std::filesystem;

namespace {

// Copies the workspace to "<stem>.before-preprocessing.json" beside it, or
// "<stem>.before-preprocessing.N.json" with the first N not taken; never
// over an existing file.
support::CmdResult<fs::path> copy_aside(const fs::path& workspace) {
  const fs::path dir = workspace.parent_path();
  const std::string stem = workspace.stem().native();
  std::error_code ec;
  for (unsigned n = 0;; ++n) {
    const std::string suffix =
        n == 0 ? ".before-preprocessing.json" : ".before-preprocessing." + std::to_string(n) + ".json";
    const fs::path target = dir / (stem + suffix);
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    if (fs::copy_file(workspace, target, fs::copy_options::none, ec)) return target;
    if (ec != std::errc::file_exists) {
      return support::cmd_fail(core::CoreError::io(core::IoError::from_errno(ec.value())));
    }
  }
}

}  // namespace

HandlerResult run_preprocessing(const config::PreprocessingStep& step, const pipeline::PreprocessPlan& preprocess,
                                const pipeline::AnalysisPlan& plan) {
  auto config = pipeline::preprocess_config(step.steps);
  if (!config) return std::unexpected(config.error());
  if (auto ok = create_dirs(preprocess.config_json.parent_path()); !ok) return ok;
  const std::string text = core::json::json_to_string_pretty(*config);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto ok = support::write_owned_bytes(preprocess.config_json, bytes); !ok) return ok;

  if (!plan.imports()) {
    auto aside = copy_aside(plan.workspace_json);
    if (!aside) return std::unexpected(aside.error());
    core::log::info(kRunTarget, "input workspace copied aside before preprocessing",
                    {{"path", pipeline::display(plan.workspace_json)}, {"copy", pipeline::display(*aside)}});
  }

  core::log::info(kRunTarget, "running preprocessing pipeline");
  support::ChildCommand child;
  child.program = support::default_python_executable();
  child.args = {"-m",       "tarvelin.analysis.preprocess.cli", "--input",  plan.workspace_json.native(),
                "--output", plan.workspace_json.native(),       "--config", preprocess.config_json.native()};
  if (preprocess.provenance_json) {
    if (auto ok = create_dirs(preprocess.provenance_json->parent_path()); !ok) return ok;
    child.args.emplace_back("--provenance");
    child.args.push_back(preprocess.provenance_json->native());
  }
  auto outcome = support::run_child_inherited(child);
  if (!outcome) return support::cmd_fail(support::python_start_failure(child.program, outcome.error()));
  if (outcome->signal != 0) return support::cmd_fail("preprocessing failed with exit code: None");
  if (outcome->exit_status != 0) {
    return support::cmd_fail("preprocessing failed with exit code: Some(" + std::to_string(outcome->exit_status) + ")");
  }
  return {};
}

}  // namespace qx::cli::commands::run_steps
