// `import cabinetry`: a cabinetry YAML configuration and its directory of
// pre-built histogram files turned into a workspace (declared member order).
// Nothing is written before every file is read and the conversion succeeded.
#include "cli/commands/import.hpp"
#include "cli/support/pyhf_schema_warnings.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text_utf8.hpp"
#include "translate/cabinetry/config.hpp"
#include "translate/cabinetry/convert.hpp"
#include "translate/cabinetry/histogram_files.hpp"
#include "translate/pyhf/workspace_writer.hpp"

namespace qx::cli::commands {

// Turns a configuration text into a workspace in strict sequence: parse the YAML, load the
// histograms that the parsed configuration calls for, combine both into a workspace, then write
// it. Each stage needs the value of the one before, and the first failure returns its error and
// skips the rest.
HandlerResult cmd_import_cabinetry(const args::ImportCabinetry& options) {
  constexpr std::string_view kTarget = "qx_cli::commands::import";
  core::log::info(kTarget, "importing cabinetry config",
                  {{"config", options.config.string()}, {"histograms", options.histograms.string()}});
  auto text = core::read_file_text(options.config);
  if (!text) return support::cmd_fail(text.error());
  auto config = translate::cabinetry::CabinetryConfig::from_yaml_str(*text);
  if (!config) {
    // The path is added as outer context around the parser's message; it goes through a lossy
    // UTF-8 conversion because a file name may hold bytes that are not valid text.
    return std::unexpected(core::ErrorChain(config.error().to_string())
                               .context("failed to read cabinetry config " + core::utf8_lossy(options.config.string())));
  }
  auto loaded = translate::cabinetry::load_histogram_files(*config, options.histograms);
  if (!loaded) return support::cmd_fail(std::move(loaded.error()));
  auto workspace = translate::cabinetry::cabinetry_to_workspace(*config, loaded->histograms, loaded->observations);
  if (!workspace) return support::cmd_fail(workspace.error().to_string());
  // Schema refusals are only warned about: no result is checked here, and the workspace is still
  // written.
  support::warn_pyhf_schema_refusals(*workspace, kTarget);
  if (auto ok = support::write_pretty_json_text(options.output, translate::pyhf::workspace_to_pretty_text(*workspace));
      !ok) {
    return support::cmd_fail(ok.error());
  }
  // Reached only after the write succeeded, so the counts describe a workspace that is on disk.
  core::log::info(kTarget, "cabinetry config imported successfully",
                  {{"channels", std::to_string(workspace->channels.size())},
                   {"measurements", std::to_string(workspace->measurements.size())}});
  return {};
}

}  // namespace qx::cli::commands
