// Handlers of the binned inference commands (one source file per command), called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands/handler.hpp"
#include "cli/grammar/binned_records.hpp"
#include "cli/grammar/fit_records.hpp"
#include "cli/support/errors.hpp"
#include "core/files.hpp"
#include "inference/mle.hpp"
#include "model/model.hpp"
#include "translate/pyhf/audit.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::cli::commands {

HandlerResult cmd_fit(const args::Fit& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_audit(const args::Audit& options);
HandlerResult cmd_hypotest(const args::Hypotest& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_significance(const args::Significance& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_goodness_of_fit(const args::GoodnessOfFit& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_combine(const args::Combine& options);
HandlerResult cmd_hypotest_toys(const args::HypotestToys& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_upper_limit(const args::UpperLimit& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_mass_scan(const args::MassScan& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_scan(const args::Scan& options, const BundleDir& bundle, bool interp_root);

}  // namespace qx::cli::commands
