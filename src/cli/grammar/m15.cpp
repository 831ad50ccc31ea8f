// Grammar of the `m15` group: its subcommands in their order.
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/m15_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

CommandSpec build_m15_commands(CommandSpec group) {
  group.subcommands.push_back(Cmd<M15AssessmentTable>("assessment-table", "").done());
  group.subcommands.push_back(Cmd<M15Map>("map", "").done());
  group.subcommands.push_back(Cmd<M15Mar>("mar", "").done());
  group.subcommands.push_back(Cmd<M15ProfileDiff>("profile-diff", "").done());
  group.subcommands.push_back(Cmd<M15Bundle>("bundle", "").done());
  group.extract = &extract_group<M15Commands>;
  return group;
}

}  // namespace qx::cli::grammar
