// Handlers of the binned inference commands.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/binned.hpp"

namespace qx::cli::commands {

// Neither the options nor the bundle directory is read, so the outcome is the same failure for
// every input. The text passed to not_built is the name that the error message shows.
HandlerResult cmd_fit(const args::Fit& options, const BundleDir& bundle, bool interp_root) {
  return not_built("fit");
}

// Takes only the record: unlike cmd_fit, this command has no bundle directory or interpolation
// choice to receive.
HandlerResult cmd_audit(const args::Audit& options) {
  return not_built("audit");
}

HandlerResult cmd_hypotest(const args::Hypotest& options, const BundleDir& bundle, bool interp_root) {
  return not_built("hypotest");
}

HandlerResult cmd_significance(const args::Significance& options, const BundleDir& bundle, bool interp_root) {
  return not_built("significance");
}

// The name passed on is the hyphenated command, not the function's spelling, so the message reads
// "Not implemented: goodness-of-fit".
HandlerResult cmd_goodness_of_fit(const args::GoodnessOfFit& options, const BundleDir& bundle, bool interp_root) {
  return not_built("goodness-of-fit");
}

HandlerResult cmd_combine(const args::Combine& options) {
  return not_built("combine");
}

HandlerResult cmd_hypotest_toys(const args::HypotestToys& options, const BundleDir& bundle, bool interp_root) {
  return not_built("hypotest-toys");
}

HandlerResult cmd_upper_limit(const args::UpperLimit& options, const BundleDir& bundle, bool interp_root) {
  return not_built("upper-limit");
}

HandlerResult cmd_mass_scan(const args::MassScan& options, const BundleDir& bundle, bool interp_root) {
  return not_built("mass-scan");
}

HandlerResult cmd_scan(const args::Scan& options, const BundleDir& bundle, bool interp_root) {
  return not_built("scan");
}

}  // namespace qx::cli::commands
