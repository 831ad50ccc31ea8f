// Grammar of the `churn` group: its subcommands in their order.
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/churn_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

CommandSpec build_churn_commands(CommandSpec group) {
  group.subcommands.push_back(Cmd<ChurnGenerateData>("generate-data", "").done());
  group.subcommands.push_back(Cmd<ChurnRetention>("retention", "").done());
  group.subcommands.push_back(Cmd<ChurnRiskModel>("risk-model", "").done());
  group.subcommands.push_back(Cmd<ChurnBootstrapHr>("bootstrap-hr", "").done());
  group.subcommands.push_back(Cmd<ChurnUplift>("uplift", "").done());
  group.subcommands.push_back(Cmd<ChurnIngest>("ingest", "").done());
  group.subcommands.push_back(Cmd<ChurnCohortMatrix>("cohort-matrix", "").done());
  group.subcommands.push_back(Cmd<ChurnCompare>("compare", "").done());
  group.subcommands.push_back(Cmd<ChurnUpliftSurvival>("uplift-survival", "").done());
  group.subcommands.push_back(Cmd<ChurnDiagnostics>("diagnostics", "").done());
  group.extract = &extract_group<ChurnCommands>;
  return group;
}

}  // namespace qx::cli::grammar
