// Grammar of the `survival` group: its subcommands in their order.
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/survival_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

CommandSpec build_survival_commands(CommandSpec group) {
  group.subcommands.push_back(Cmd<SurvivalCoxPhFit>("cox-ph-fit", "").done());
  group.subcommands.push_back(Cmd<SurvivalKm>("km", "").done());
  group.subcommands.push_back(Cmd<SurvivalLogRankTest>("log-rank-test", "").done());
  group.subcommands.push_back(Cmd<SurvivalIntervalWeibullFit>("interval-weibull-fit", "").done());
  group.subcommands.push_back(Cmd<SurvivalIntervalLognormalFit>("interval-lognormal-fit", "").done());
  group.subcommands.push_back(Cmd<SurvivalIntervalExponentialFit>("interval-exponential-fit", "").done());
  group.extract = &extract_group<SurvivalCommands>;
  return group;
}

}  // namespace qx::cli::grammar
