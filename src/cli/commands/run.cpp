// `run`: one command from a configuration file to a workspace, fit, scan and
// report. The file is a legacy run configuration or an analysis
// specification (pipeline/load.hpp); each kind has its own workflow.
#include <algorithm>
#include <climits>
#include <system_error>
#include <variant>


#include "cli/commands/pipeline.hpp"
#include "cli/commands/run_config_file.hpp"
#include "cli/support/pyhf_schema_warnings.hpp"
#include "cli/commands/run_steps.hpp"
#include "cli/support/json_file.hpp"
#include "cli/support/output.hpp"
#include "core/json/writer.hpp"
#include "core/parallel.hpp"
#include "pipeline/load.hpp"

namespace qx::cli::commands {

namespace fs = std::filesystem;

namespace run_steps {

void size_thread_pool(std::uint64_t threads) { core::configure_thread_pool(threads, false); }

// An empty `dir` succeeds with nothing made: parent_path() gives one for a bare file name such as
// "fit.json". With `created`, the caller must call keep() on it once its step has succeeded, or
// the new folders are removed again.
HandlerResult create_dirs(const fs::path& dir, support::CreatedOutDir* created) {
  if (dir.empty()) return {};
  if (created != nullptr) return support::prepare_out_dir(dir, true, created);
  // The error_code overload returns a failure instead of throwing; a folder that already exists is
  // no error.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return support::cmd_fail(core::CoreError::io(core::IoError::from_errno(ec.value())));
  return {};
}

HandlerResult write_workspace(const fs::path& path, const translate::pyhf::Workspace& workspace) {
  support::warn_pyhf_schema_refusals(workspace, "qx_cli::commands::run");
  // Converted before the file is written, so a workspace that cannot become JSON leaves an
  // existing file as it was.
  auto value = workspace.to_value();
  if (!value) return support::cmd_fail(value.error());
  if (auto ok = support::write_json_pretty_file(path, *value); !ok)
    return support::cmd_fail(ok.error());
  return {};
}

// Both workflows call this last, so a failure here fails a run whose files are already written.
HandlerResult print_summary(const core::json::Value& summary) {
  if (auto ok = support::print_stdout(core::json::json_to_string_pretty(summary) + "\n"); !ok) {
    return support::cmd_fail(ok.error());
  }
  return {};
}

}  // namespace run_steps

HandlerResult cmd_run(const args::Run& options, const BundleDir& bundle, bool interp_root) {
  auto loaded = read_run_configuration(options.config);
  if (!loaded) return std::unexpected(loaded.error());
  if (const auto* legacy = std::get_if<config::RunConfig>(&*loaded)) {
    return run_steps::run_legacy(options.config, *legacy, bundle, interp_root);
  }
  // Whatever is not legacy is taken as a specification; a third kind in the variant would make
  // std::get throw here.
  return run_steps::run_spec(options.config, std::get<config::AnalysisSpecV0>(*loaded), bundle, interp_root);
}

}  // namespace qx::cli::commands
