// Handlers of the binned inference commands: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/binned_records.hpp"
#include "cli/grammar/fit_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_fit(const args::Fit& args, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_audit(const args::Audit& args);
HandlerResult cmd_hypotest(const args::Hypotest& args, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_significance(const args::Significance& args, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_goodness_of_fit(const args::GoodnessOfFit& args, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_combine(const args::Combine& args);
HandlerResult cmd_hypotest_toys(const args::HypotestToys& args, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_upper_limit(const args::UpperLimit& args, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_mass_scan(const args::MassScan& args, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_scan(const args::Scan& args, const BundleDir& bundle, bool interp_root);

}  // namespace qx::cli::commands
