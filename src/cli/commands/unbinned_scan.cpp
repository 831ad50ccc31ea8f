// `unbinned-scan`: the clipped profile-likelihood statistic of the POI on an
// evenly spaced grid.
#include <algorithm>
#include <limits>

#include "cli/commands/unbinned.hpp"
#include "cli/commands/unbinned_frame.hpp"
#include "cli/documents/unbinned_results.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/scan_ends.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/progress.hpp"
#include "inference/grid.hpp"
#include "unbinned/profile.hpp"

namespace qx::cli::commands {

using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
namespace frame = unbinned_frame;

namespace {
// Scans the profile likelihood of the POI over an even grid and writes the curve with summary
// metrics. Options are checked first, then the specification is loaded and compiled, and a single
// profile_scan call supplies the points, the free fit and the POI index used by the document and
// the metrics. Fits that did not converge are logged as warnings and do not stop the command, so
// its output can hold values flagged only in the log.
constexpr std::string_view kUnbinnedScanTarget = "qx_cli::unbinned";
}  // namespace

HandlerResult cmd_unbinned_scan(const args::UnbinnedScan& a, const BundleDir& bundle) {
  // The three option checks come before the pool is set up or the specification read, so a bad
  // grid request fails without that work.
  if (a.points < 2) return cmd_fail("points must be >= 2");
  if (auto ok = support::check_scan_ends(a.start, a.stop); !ok) return ok;
  if (auto ok = support::check_cap("--points", a.points, support::kMaxGridPoints); !ok) return ok;
  frame::configure_pool(a.threads);
  auto spec = frame::load_spec(a.config);
  if (!spec) return std::unexpected(spec.error());
  const support::Stopwatch timer;
  const std::vector<double> grid = inference::even_grid(a.start, a.stop, a.points);
  auto model = frame::compile_spec(*spec, a.config);
  if (!model) return std::unexpected(model.error());
  // The scope is a named object so that it lasts through the scan; an unnamed temporary would end
  // on this line.
  const core::progress::Scope progress("scan", core::progress::Unit::scan_point, grid.size());
  auto scan = unbinned::profile_scan(frame::default_optimizer(), *model, grid);
  if (!scan) return cmd_fail(scan.error());
  // Read before the warnings and the document are made, so the reported time covers the grid,
  // compilation and scan but not the output.
  const double wall_time_s = timer.elapsed_s();
  frame::log_q_scale(kUnbinnedScanTarget, scan->q_scale);
  // A failed free fit touches every point, since each q_mu is measured against it; a failed
  // conditional fit below touches only its own mu.
  if (!scan->converged_hat)
    core::log::warn(kUnbinnedScanTarget, "free fit did not converge: every q_mu of the scan is not reliable");
  for (const unbinned::ScanPoint& p : scan->points) {
    if (!p.converged) {
      core::log::warn(kUnbinnedScanTarget, "conditional fit did not converge: q_mu is not reliable",
                      {{"mu", core::format_shortest(p.mu)}});
    }
  }

  // The infinite starting values let the first ordinary q_mu replace both: values 4, 0 and 1 end
  // as minimum 0 and maximum 4. A NaN q_mu loses both comparisons and is passed over. With no
  // usable point the extremes stay infinite.
  double q_min = std::numeric_limits<double>::infinity();
  double q_max = -std::numeric_limits<double>::infinity();
  for (const unbinned::ScanPoint& p : scan->points) {
    q_min = std::min(q_min, p.q_mu);
    q_max = std::max(q_max, p.q_mu);
  }

  Value m = Value::object();
  m["n_points"] = static_cast<std::uint64_t>(scan->points.size());
  m["nll_hat"] = f64_value(scan->nll_hat);
  m["poi_hat"] = f64_value(scan->mu_hat);
  m["poi_index"] = static_cast<std::uint64_t>(scan->poi_index);
  // No uncertainty of the POI is taken from the scan, so the member is present but null.
  m["poi_sigma"] = nullptr;
  m["q_mu_max"] = f64_value(q_max);
  m["q_mu_min"] = f64_value(q_min);

  const frame::FrameOutputs out{"unbinned_scan", a.output, a.json_metrics, a.threads, bundle, a.config, true};
  const Value args = Value::object({{"gpu", "cpu"},
                                    {"points", a.points},
                                    {"start", f64_value(a.start)},
                                    {"stop", f64_value(a.stop)},
                                    {"threads", a.threads}});
  return frame::write_outputs_text(out, documents::unbinned_scan_json(*scan, spec->schema_version), wall_time_s,
                                   std::move(m), Value::object(), args);
}

}  // namespace qx::cli::commands
