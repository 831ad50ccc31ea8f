// `scan`: the profile-likelihood statistic q_mu over an even grid of the
// parameter of interest, with the CLs tests' q-tilde and the two-sided
// 2 delta NLL beside it at every point.
#include <cmath>

#include "cli/commands/binned.hpp"
#include "cli/commands/binned_results.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/scan_ends.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/progress.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
}  // namespace

// The keys go out in alphabetical order at both levels, in the order of the calls, so a new field
// belongs at its sorted place. A point that did not converge is written like the others, with its
// flag.
std::string scan_result_text(const inference::ProfileScanResult& scan) {
  core::json::PrettyWriter w;
  // Eight slots a point cover its seven fields and leave one for the braces, and eight more cover
  // the outer object: 41 points give 41 * 8 + 8 = 336 slots, each sized for a number of maximum
  // length plus 16 characters of key and layout.
  w.reserve((scan.points.size() * 8 + 8) * (16 + core::kJsonF64MaxChars));
  w.begin_object();
  w.key("mu_hat").value_f64(scan.mu_hat);
  w.key("nll_hat").value_f64(scan.nll_hat);
  w.key("poi_index").value_u64(static_cast<std::uint64_t>(scan.poi_index));
  w.key("points").begin_array();
  for (const auto& p : scan.points) {
    w.begin_object();
    w.key("converged").value_bool(p.converged);
    w.key("mu").value_f64(p.mu);
    w.key("n_iter").value_u64(p.n_iter);
    w.key("nll_mu").value_f64(p.nll_mu);
    w.key("q_mu").value_f64(p.q_mu);
    w.key("q_mu_tilde").value_f64(p.q_mu_tilde);
    w.key("twice_delta_nll").value_f64(p.twice_delta_nll);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// The option checks come first, so a bad grid is refused before the model is loaded. Fits that do
// not converge only warn; errors end the command. The result, the metrics and the bundle are then
// written in that order, and a failure at one leaves the earlier ones written.
HandlerResult cmd_scan(const args::Scan& options, const BundleDir& bundle, bool interp_root) {
  if (options.points < 2) return cmd_fail("points must be >= 2");
  if (auto ok = support::check_scan_ends(options.start, options.stop); !ok) return ok;
  if (auto ok = support::check_cap("--points", options.points, support::kMaxGridPoints); !ok) return ok;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  // Only a warning: the scan still runs. A model without a parameter of interest skips this block
  // and is left to the scan itself. The index is checked against the parameter list before the
  // name is read, with "?" standing in when it is out of range.
  if (const auto poi = model->poi_index(); poi && !model->poi_is_used()) {
    const std::string name = *poi < model->parameters().size() ? model->parameters()[*poi].name : "?";
    core::log::warn("qx_cli::scan", "POI '" + name +
                                        "' is not referenced by any modifier \u2014 the likelihood is flat in POI "
                                        "and scan will produce q_mu \u2248 0 everywhere. Check that the workspace "
                                        "contains a normfactor/shapefactor for the POI.");
  }
  // Started after the model is loaded, so the reported wall time covers the grid and the fits but
  // not reading the input.
  const support::Stopwatch timer;
  const std::vector<double> grid = inference::even_grid(options.start, options.stop, options.points);
  const core::progress::Scope progress("scan", core::progress::Unit::scan_point, grid.size());
  auto scan = inference::profile_likelihood_scan(support::binned_optimizer_config(), *model, grid);
  if (!scan) return cmd_fail(scan.error());
  // Taken before the warnings and the writing below, which therefore do not count.
  const double wall_time_s = timer.elapsed_s();
  // The result keeps each point's flag; a reader of the terminal hears of it
  // too, and of the free fit, against which every point is measured.
  if (!scan->converged_hat) {
    core::log::warn("qx_cli::scan",
                    "scan: the free fit did not converge (mu_hat, nll_hat and every q_mu are "
                    "measured from the best point found)");
  }
  // These points stay in the result and also count towards the extremes of q_mu below.
  for (const auto& p : scan->points) {
    if (!p.converged) {
      core::log::warn("qx_cli::scan", "scan: fit with the POI fixed did not converge at mu=" +
                                          core::format_shortest(p.mu) + " (q_mu from the best point found)");
    }
  }

  // NaN means that no value has been seen yet. With q_mu values 4, NaN and 1, the first sets both
  // extremes to 4, the second is skipped and the third lowers the minimum to 1. If no point has a
  // usable q_mu, both stay NaN.
  double q_min = NAN;
  double q_max = NAN;
  for (const auto& p : scan->points) {
    if (!std::isnan(p.q_mu)) {
      q_min = std::isnan(q_min) ? p.q_mu : std::min(q_min, p.q_mu);
      q_max = std::isnan(q_max) ? p.q_mu : std::max(q_max, p.q_mu);
    }
  }
  // Built once and used for both the output and the bundle, so the two carry the same text.
  const std::string result = scan_result_text(*scan);
  if (auto ok = support::write_result_text(options.output, result); !ok) return ok;

  Value metrics = Value::object(
      {{"mu_hat", f64_value(scan->mu_hat)},   {"n_points", static_cast<std::uint64_t>(scan->points.size())},
       {"nll_hat", f64_value(scan->nll_hat)}, {"poi_index", static_cast<std::uint64_t>(scan->poi_index)},
       {"q_mu_max", f64_value(q_max)},        {"q_mu_min", f64_value(q_min)}});
  if (auto ok = support::write_metrics(options.json_metrics, "scan", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  // The settings that define the grid; the input path is passed to the bundle separately.
  const Value bundle_args = Value::object({{"points", options.points},
                                           {"start", f64_value(options.start)},
                                           {"stop", f64_value(options.stop)},
                                           {"threads", options.threads}});
  return support::write_bundle_text(bundle, "scan", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
