// Handlers of the import group and the trex, preprocess and export groups: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/groups_records.hpp"
#include "cli/grammar/import_records.hpp"
#include "cli/support/destinations.hpp"

namespace qx::cli::commands {

HandlerResult cmd_import_histfactory(const args::ImportHistfactory& options, const BundleDir& bundle);
HandlerResult cmd_import_trex_config(const args::ImportTrexConfig& options, const BundleDir& bundle);
HandlerResult cmd_import_hepdata(const args::ImportHepdata& options, const BundleDir& bundle);
// The lock file an import writes into --out-dir when --lock is not given.
std::vector<support::WrittenFile> import_hepdata_written_files(const args::ImportHepdata& options);
HandlerResult cmd_import_patchset(const args::ImportPatchset& options, const BundleDir& bundle);
HandlerResult cmd_import_cabinetry(const args::ImportCabinetry& options);
HandlerResult cmd_trex_import_config(const args::TrexImportConfig& options);
// The mapping report the helper writes beside --out when --report is not
// given ("<out>.mapping.json").
std::vector<support::WrittenFile> trex_import_config_written_files(const args::TrexImportConfig& options);
HandlerResult cmd_preprocess_smooth(const args::PreprocessSmooth& options);
HandlerResult cmd_preprocess_prune(const args::PreprocessPrune& options);
HandlerResult cmd_export_histfactory(const args::ExportHistfactory& options);

}  // namespace qx::cli::commands
