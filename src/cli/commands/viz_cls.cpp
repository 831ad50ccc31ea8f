// `viz cls`: observed and expected CLs over an even grid of the parameter of
// interest, with the upper limits at alpha, as a plot artifact.
#include "cli/commands/binned.hpp"
#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/value_builders.hpp"
#include "core/progress.hpp"
#include "inference/grid.hpp"
#include "inference/histfactory.hpp"
#include "viz/scan_curves.hpp"

namespace qx::cli::commands {

using core::json::f64_value;
using support::cmd_fail;

// Evaluates CLs over an even grid of the POI and writes the observed and expected curves as a plot
// artifact. The scan options are checked before the model is loaded, and the model must have a POI
// that can be tested before the CLs context is created from it. The context, the optimizer
// configuration and the grid then go together into the artifact builder, which does the scan. The
// finished artifact is converted to JSON once and handed to the shared writer for the output and
// the bundle.
HandlerResult cmd_viz_cls(const args::VizCls& options, const BundleDir& bundle, bool interp_root) {
  if (options.scan_points < 2) return cmd_fail("scan_points must be >= 2");
  // The negated comparison also refuses a NaN end, for which a plain start >= stop test would be
  // false.
  if (!(options.scan_start < options.scan_stop)) return cmd_fail("scan_stop must be > scan_start");
  // Must precede even_grid, which allocates one value per point.
  if (auto ok = support::check_cap("--scan-points", options.scan_points, support::kMaxGridPoints); !ok) return ok;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  const inference::OptimizerConfig config = support::binned_optimizer_config();
  auto context = inference::HistFactoryCLsContext::create(config, *model);
  if (!context) return cmd_fail(context.error());
  const std::vector<double> grid = inference::even_grid(options.scan_start, options.scan_stop, options.scan_points);
  // Declared before the builder runs and given the grid size as its total, so progress is counted
  // against the number of points.
  const core::progress::Scope progress("CLs scan", core::progress::Unit::scan_point, grid.size());
  auto curve = viz::build_cls_curve_artifact(*context, config, options.alpha, grid);
  if (!curve) return cmd_fail(curve.error());
  const core::json::Value artifact = curve->to_value();
  // The bundle arguments are passed as a callable, not a value. It captures by reference, so it is
  // only valid while this handler is running.
  return write_viz_artifact(options.output, artifact, bundle, "viz_cls", options.input, [&] {
    // The explicit result type lets this lambda return the same kind of value as handlers whose
    // arguments can fail to convert.
    return support::CmdResult<core::json::Value>(
        core::json::Value::object({{"alpha", f64_value(options.alpha)},
                                   {"scan_points", options.scan_points},
                                   {"scan_start", f64_value(options.scan_start)},
                                   {"scan_stop", f64_value(options.scan_stop)},
                                   {"threads", options.threads}}));
  });
}

}  // namespace qx::cli::commands
