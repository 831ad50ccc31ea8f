// `validate`: a run configuration checked as `run` would check it, without
// running anything, and a digest of what a run would use printed on standard
// output. Nothing is written; the only contact with the file system beyond
// reading the configuration is asking whether paths exist (and the listings
// of the combination.xml search), reading the HistFactory documents for
// the files they name, which no step may write over, as `run` checks (and
// their data histograms, found against the base directory the steps take),
// and reading a workspace given as input for the channels the steps name.
#include <variant>

#include "cli/commands/pipeline.hpp"
#include "cli/commands/run_config_file.hpp"
#include "cli/commands/run_steps.hpp"
#include "pipeline/baseline_gate.hpp"
#include "pipeline/documents.hpp"
#include "pipeline/load.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/spec_check.hpp"
#include "pipeline/spec_names.hpp"

namespace qx::cli::commands {

namespace fs = std::filesystem;

namespace {

support::CmdResult<core::json::Value> legacy_digest(const config::RunConfig& config) {
  if (!pipeline::is_existing_file(config.histfactory_xml)) {
    return support::cmd_fail("histfactory_xml not found: " + pipeline::display(config.histfactory_xml));
  }
  return pipeline::legacy_digest(config);
}

support::CmdResult<core::json::Value> spec_digest(const fs::path& spec_path, const config::AnalysisSpecV0& spec) {
  auto plan = run_steps::checked_spec_plan(spec, spec_path);
  if (!plan) return std::unexpected(plan.error());
  if (auto ok = run_steps::check_spec_outputs(spec_path, spec, *plan); !ok) return std::unexpected(ok.error());
  if (auto ok = run_steps::check_spec_exports(*plan); !ok) return std::unexpected(ok.error());
  // The channels the steps name, where the workspace is there already: an
  // imported one is checked by `run` once the import has written it.
  if (const fs::path* input = plan->input_workspace()) {
    if (auto ok = pipeline::check_spec_channels_of(spec, spec_path, *input); !ok) {
      return std::unexpected(ok.error());
    }
  }
  std::optional<fs::path> manifest;
  if (spec.gates.baseline_compare.enabled) {
    auto checked = pipeline::checked_baseline_manifest(spec.gates.baseline_compare, spec_path);
    if (!checked) return std::unexpected(checked.error());
    manifest = std::move(*checked);
  }
  return pipeline::spec_digest(spec, *plan, manifest);
}

}  // namespace

HandlerResult cmd_validate(const args::Validate& options) {
  auto loaded = read_run_configuration(options.config);
  if (!loaded) return std::unexpected(loaded.error());
  auto digest = std::holds_alternative<config::RunConfig>(*loaded)
                    ? legacy_digest(std::get<config::RunConfig>(*loaded))
                    : spec_digest(options.config, std::get<config::AnalysisSpecV0>(*loaded));
  if (!digest) return std::unexpected(digest.error());
  return run_steps::print_summary(*digest);
}

}  // namespace qx::cli::commands
