// `viz profile`: the profile-likelihood curve of the parameter of interest
// over an even grid, as a plot artifact.
#include "cli/commands/binned.hpp"
#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/scan_ends.hpp"
#include "core/json/value_builders.hpp"
#include "inference/grid.hpp"
#include "inference/histfactory.hpp"
#include "viz/scan_curves.hpp"

namespace qx::cli::commands {

using core::json::f64_value;
using support::cmd_fail;

// Arguments are checked first, then the model is loaded, scanned and written; the first failure
// returns at once, so nothing reaches the output step unless the whole scan succeeded.
HandlerResult cmd_viz_profile(const args::VizProfile& options, const BundleDir& bundle, bool interp_root) {
  // A curve between two ends needs both of them: 1 point is refused, 2 pass.
  if (options.points < 2) return cmd_fail("points must be >= 2");
  if (auto ok = support::check_scan_ends(options.start, options.stop); !ok) return ok;
  // Must stay ahead of the grid below, whose size comes straight from this option.
  if (auto ok = support::check_cap("--points", options.points, support::kMaxGridPoints); !ok) return ok;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  const std::vector<double> grid = inference::even_grid(options.start, options.stop, options.points);
  // Scan errors are wrapped by cmd_fail, while a loader error is already a command error and is
  // forwarded unchanged.
  auto scan = inference::profile_likelihood_scan(support::binned_optimizer_config(), *model, grid);
  if (!scan) return cmd_fail(scan.error());
  // The scan result is moved into the builder, so `scan` must not be read after this line.
  const core::json::Value artifact = viz::build_profile_curve_artifact(std::move(*scan)).to_value();
  return write_viz_artifact(options.output, artifact, bundle, "viz_profile", options.input, [&] {
    // Records the grid settings that shaped the curve; this callback has no failing path.
    return support::CmdResult<core::json::Value>(core::json::Value::object({{"points", options.points},
                                                                            {"start", f64_value(options.start)},
                                                                            {"stop", f64_value(options.stop)},
                                                                            {"threads", options.threads}}));
  });
}

}  // namespace qx::cli::commands
