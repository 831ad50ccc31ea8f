// Handlers of the import group that have no file of their own: the TREx
// handlers live in trex_import.cpp; `import patchset`, `import cabinetry`,
// `import hepdata`, the preprocess commands and `export histfactory` in
// theirs.
#include "cli/commands/import.hpp"
#include "cli/support/pyhf_schema_warnings.hpp"

#include <filesystem>

#include "cli/commands/combination_discovery.hpp"
#include "cli/support/bundle.hpp"
#include "cli/support/histfactory_paths.hpp"
#include "cli/support/output.hpp"
#include "core/log.hpp"
#include "translate/histfactory/import.hpp"
#include "translate/pyhf/workspace_writer.hpp"

namespace qx::cli::commands {

namespace {
constexpr std::string_view kImportTarget = "qx_cli::commands::import";
}  // namespace

HandlerResult cmd_import_histfactory(const args::ImportHistfactory& options, const BundleDir& bundle) {
  // The parser lets exactly one of --xml and --dir through.
  std::filesystem::path xml;
  if (options.xml) {
    xml = *options.xml;
  } else {
    auto found = find_combination_xml(options.dir.value_or(std::filesystem::path()));
    if (!found) return std::unexpected(found.error());
    xml = std::move(*found);
  }
  core::log::info(kImportTarget, "importing HistFactory combination.xml", {{"path", xml.string()}});
  auto workspace = translate::histfactory::histfactory_xml_to_workspace(xml, options.basedir);
  if (!workspace && !options.basedir) {
    return support::cmd_fail(support::naming_both_folders(std::move(workspace.error()), xml));
  }
  if (!workspace)
    return support::cmd_fail(support::naming_basedir(std::move(workspace.error()), xml, *options.basedir));
  support::warn_pyhf_schema_refusals(*workspace, kImportTarget);
  // The workspace is a typed document: written in declared member order.
  if (auto ok = support::write_pretty_json_text(options.output, translate::pyhf::workspace_to_pretty_text(*workspace));
      !ok) {
    return support::cmd_fail(ok.error());
  }
  if (bundle) {
    auto value = workspace->to_value();
    if (!value) return support::cmd_fail(value.error());
    return support::write_repro_bundle(*bundle, "import_histfactory", core::json::Value::object(), xml, *value);
  }
  return {};
}

}  // namespace qx::cli::commands
