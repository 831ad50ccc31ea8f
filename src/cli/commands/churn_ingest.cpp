// `churn ingest`.
#include "cli/commands/churn.hpp"

namespace qx::cli::commands {

HandlerResult cmd_churn_ingest(const args::ChurnIngest&, const BundleDir&) { return not_built("churn ingest"); }

}  // namespace qx::cli::commands
