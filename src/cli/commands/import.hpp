// Handlers of the import group and the trex, preprocess and export groups: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/groups_records.hpp"
#include "cli/grammar/import_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_import_histfactory(const args::ImportHistfactory& args, const BundleDir& bundle);
HandlerResult cmd_import_trex_config(const args::ImportTrexConfig& args, const BundleDir& bundle);
HandlerResult cmd_import_hepdata(const args::ImportHepdata& args, const BundleDir& bundle);
HandlerResult cmd_import_patchset(const args::ImportPatchset& args, const BundleDir& bundle);
HandlerResult cmd_import_cabinetry(const args::ImportCabinetry& args);
HandlerResult cmd_trex_import_config(const args::TrexImportConfig& args);
HandlerResult cmd_preprocess_smooth(const args::PreprocessSmooth& args);
HandlerResult cmd_preprocess_prune(const args::PreprocessPrune& args);
HandlerResult cmd_export_histfactory(const args::ExportHistfactory& args);

}  // namespace qx::cli::commands
