// Grammar of the `viz` group: its subcommands in their order.
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/viz_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

CommandSpec build_viz_commands(CommandSpec group) {
  group.subcommands.push_back(Cmd<VizProfile>("profile", "").done());
  group.subcommands.push_back(Cmd<VizCls>("cls", "").done());
  group.subcommands.push_back(Cmd<VizRanking>("ranking", "").done());
  group.subcommands.push_back(Cmd<VizPulls>("pulls", "").done());
  group.subcommands.push_back(Cmd<VizGammas>("gammas", "").done());
  group.subcommands.push_back(Cmd<VizCorr>("corr", "").done());
  group.subcommands.push_back(Cmd<VizDistributions>("distributions", "").done());
  group.subcommands.push_back(Cmd<VizSeparation>("separation", "").done());
  group.subcommands.push_back(Cmd<VizSummary>("summary", "").done());
  group.subcommands.push_back(Cmd<VizPie>("pie", "").done());
  group.subcommands.push_back(Cmd<VizRender>("render", "").done());
  group.extract = &extract_group<VizCommands>;
  return group;
}

}  // namespace qx::cli::grammar
