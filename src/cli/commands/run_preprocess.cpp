// The preprocessing step of a specification run: the configuration file
// "_preprocess_config.json" beside the workspace, then the Python module
// `tarvelin.analysis.preprocess.cli` run by the interpreter TARVELIN_PYTHON
// names, else "python3" from the search path, with this process's standard
// streams, rewriting the workspace in place. The module is imported from the
// package beside the program or the user's absolute PYTHONPATH entries,
// never from the working folder.
//
// In mode workspace_json the workspace is the user's own input file, which
// is only read: it is copied, whole, to the run's own workspace path
// (execution.import.output_json), and the module rewrites that copy.
#include <span>
#include <string>
#include <vector>

#include "cli/commands/run_steps.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/python_tools.hpp"
#include "cli/support/utilities.hpp"
#include "core/files.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::commands::run_steps {

namespace fs = std::filesystem;

namespace {

// The user's workspace copied, whole, to the run's own workspace path.
HandlerResult copy_input_workspace(const fs::path& input, const fs::path& copy) {
  auto bytes = core::read_file_bytes(input);
  if (!bytes) return support::cmd_fail(bytes.error());
  if (auto ok = create_dirs(copy.parent_path()); !ok) return ok;
  if (auto ok = support::write_owned_bytes(copy, *bytes); !ok) return ok;
  core::log::info(kRunTarget, "input workspace copied for preprocessing",
                  {{"path", pipeline::display(input)}, {"copy", pipeline::display(copy)}});
  return {};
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

  if (preprocess.copy_from) {
    if (auto ok = copy_input_workspace(*preprocess.copy_from, plan.workspace_json); !ok) return ok;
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
  // The package beside the program after the user's absolute PYTHONPATH
  // entries (so that a module the user names comes first); PYTHONSAFEPATH
  // keeps the working directory off the search path of `-m`, so that a
  // tarvelin/ folder there is never imported.
  child.env.emplace_back("PYTHONPATH", support::absolute_python_path(support::bundled_python_dir_beside_executable()));
  child.env.emplace_back("PYTHONSAFEPATH", "1");
  auto outcome = support::run_child_inherited(child);
  if (!outcome) return support::cmd_fail(support::python_start_failure(child.program, outcome.error()));
  if (outcome->signal != 0) return support::cmd_fail("preprocessing failed with exit code: None");
  if (outcome->exit_status != 0) {
    return support::cmd_fail("preprocessing failed with exit code: Some(" + std::to_string(outcome->exit_status) + ")");
  }
  return {};
}

}  // namespace qx::cli::commands::run_steps
