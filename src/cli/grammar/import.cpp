// Grammar of the `import` group: its subcommands in their order.
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/import_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

CommandSpec build_import_commands(CommandSpec group) {
  group.subcommands.push_back(Cmd<ImportHistfactory>("histfactory", "").done());
  group.subcommands.push_back(Cmd<ImportTrexConfig>("trex-config", "").done());
  group.subcommands.push_back(Cmd<ImportCabinetry>("cabinetry", "").done());
  group.subcommands.push_back(Cmd<ImportHepdata>("hepdata", "").done());
  group.subcommands.push_back(Cmd<ImportPatchset>("patchset", "").done());
  return group;
}

}  // namespace qx::cli::grammar
