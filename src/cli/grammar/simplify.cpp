// Grammar of the `simplify` group: its subcommands in their order.
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/simplify_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

CommandSpec build_simplify_commands(CommandSpec group) {
  group.subcommands.push_back(Cmd<SimplifyWorkspace>("workspace", "").done());
  group.extract = &extract_group<SimplifyCommands>;
  return group;
}

}  // namespace qx::cli::grammar
