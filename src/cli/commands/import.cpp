// Handlers of the import group and the trex, preprocess and export groups.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/import.hpp"

namespace qx::cli::commands {

HandlerResult cmd_import_histfactory(const args::ImportHistfactory& args, const BundleDir& bundle) {
  return not_built("import histfactory");
}

HandlerResult cmd_import_trex_config(const args::ImportTrexConfig& args, const BundleDir& bundle) {
  return not_built("import trex-config");
}

HandlerResult cmd_import_hepdata(const args::ImportHepdata& args, const BundleDir& bundle) {
  return not_built("import hepdata");
}

HandlerResult cmd_import_patchset(const args::ImportPatchset& args, const BundleDir& bundle) {
  return not_built("import patchset");
}

HandlerResult cmd_import_cabinetry(const args::ImportCabinetry& args) {
  return not_built("import cabinetry");
}

HandlerResult cmd_trex_import_config(const args::TrexImportConfig& args) {
  return not_built("trex import-config");
}

HandlerResult cmd_preprocess_smooth(const args::PreprocessSmooth& args) {
  return not_built("preprocess smooth");
}

HandlerResult cmd_preprocess_prune(const args::PreprocessPrune& args) {
  return not_built("preprocess prune");
}

HandlerResult cmd_export_histfactory(const args::ExportHistfactory& args) {
  return not_built("export histfactory");
}

}  // namespace qx::cli::commands
