// `upper-limit`: the asymptotic CLs upper limit on the parameter of interest,
// by bracketing and bisection or from a CLs scan over a grid.
#include <limits>

#include "cli/commands/binned.hpp"
#include "cli/commands/binned_results.hpp"
#include "cli/documents/expected_limits.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/model_loader.hpp"
#include "core/json/value_builders.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/progress.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::f64_value;
using core::json::optional_f64_value;
using core::json::Value;
using support::cmd_fail;
// Computes the CLs upper limit on the POI in one of two ways and writes it as a result document,
// metrics and a bundle. Both ways share the loaded model and one CLs context, and both fill the
// same UpperLimitOutcome, from which the text is made. A scan reads the limits off a grid, while
// the other path searches between a lower and an upper bound. Expected limits that could not be
// reached are blanked before any output is built, so the document and the metrics agree.
constexpr std::string_view kUpperLimitTarget = "qx_cli::upper_limit";

// Clamps instead of casting, because a plain cast wraps: with a 32-bit unsigned, 4294967296 would
// become 0 iterations, whereas here it becomes 4294967295.
unsigned iteration_cap(std::uint64_t n) {
  return n > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max() : static_cast<unsigned>(n);
}
}  // namespace

// The presence of r.scan alone picks the layout, so the bracket, rtol and max_iter are read only
// for a bisection outcome. Keys appear in the text in the order of these calls, which is why the
// shared members are repeated in both branches instead of being factored out: bracket comes before
// the expected limits, scan after obs_limit.
std::string upper_limit_result_text(const UpperLimitOutcome& r) {
  core::json::PrettyWriter w;
  w.begin_object();
  w.key("alpha").value_f64(r.alpha);
  if (r.scan) {
    documents::write_expected_limits(w, r.exp_limits, r.exp_notes);
    w.key("mode").value_string("scan");
    // The observed limit is written under two keys, mu_up and obs_limit; both must keep the same
    // value.
    w.key("mu_up").value_f64(r.obs_limit);
    w.key("obs_limit").value_f64(r.obs_limit);
    w.key("scan").begin_object();
    w.key("points").value_u64(r.scan->points);
    w.key("start").value_f64(r.scan->start);
    w.key("stop").value_f64(r.scan->stop);
    w.end_object();
  } else {
    w.key("bracket").begin_object();
    w.key("hi").value_f64(r.hi);
    w.key("lo").value_f64(r.lo);
    w.end_object();
    documents::write_expected_limits(w, r.exp_limits, r.exp_notes);
    w.key("max_iter").value_u64(r.max_iter);
    w.key("mode").value_string("bisection");
    w.key("mu_up").value_f64(r.obs_limit);
    w.key("obs_limit").value_f64(r.obs_limit);
    w.key("rtol").value_f64(r.rtol);
  }
  w.end_object();
  return w.take();
}

// Model, POI check and CLs context come first because both modes need them. After the limits are
// known, the result goes to the output, then the metrics, then the bundle. A failure in one of
// these returns at once, leaving the later ones unwritten and the earlier ones in place.
HandlerResult cmd_upper_limit(const args::UpperLimit& options, const BundleDir& bundle, bool interp_root) {
  const support::Stopwatch timer;
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  if (auto ok = support::require_tested_poi(*model); !ok) return std::unexpected(ok.error());
  const auto config = support::binned_optimizer_config();
  auto ctx = inference::HistFactoryCLsContext::create(config, *model);
  if (!ctx) return cmd_fail(ctx.error());

  // The upper end of the search is the user's value if given, else the POI's upper bound in the
  // model, else 10. It is used only by the bisection path.
  double hi = 10.0;
  if (options.hi) {
    hi = *options.hi;
  } else if (const auto poi = model->poi_index(); poi && *poi < model->parameters().size()) {
    hi = model->parameters()[*poi].bounds.second;
  }

  UpperLimitOutcome outcome;
  outcome.alpha = options.alpha;
  // All three scan options must be present; with one missing, the bisection runs.
  const bool scan_mode = options.scan_start && options.scan_stop && options.scan_points;
  if (scan_mode) {
    const std::uint64_t points = *options.scan_points;
    if (points < 2) return cmd_fail("scan_points must be >= 2");
    // Written as a negated comparison so that a NaN end is refused as well as equal or reversed
    // ends.
    if (!(*options.scan_stop > *options.scan_start)) return cmd_fail("scan_stop must be > scan_start");
    // The cap is checked before the grid is built, so an excessive count never reaches the
    // allocation.
    if (auto ok = support::check_cap("--scan-points", points, support::kMaxGridPoints); !ok) return ok;
    const std::vector<double> grid = inference::even_grid(*options.scan_start, *options.scan_stop, points);
    const core::progress::Scope progress("CLs scan", core::progress::Unit::scan_point, grid.size());
    auto scan = ctx->scan(config, options.alpha, grid);
    if (!scan) return cmd_fail(scan.error());
    // The POI's upper bound and name go into the reading of the scan, which yields either a
    // failure for the whole command or a note for each expected limit that lies beyond.
    const inference::PoiRange poi = ctx->range();
    const inference::ScanLimitsReading reading = inference::read_scan_limits(*scan, options.alpha, poi.hi, poi.name);
    if (reading.failure) {
      return cmd_fail(core::CoreError::computation("no limit within the scan: " + *reading.failure));
    }
    outcome.obs_limit = scan->obs_limit;
    outcome.exp_limits = scan->exp_limits;
    outcome.exp_notes = reading.beyond;
    // Setting this member is what makes the outcome a scan for upper_limit_result_text.
    outcome.scan = UpperLimitOutcome::Grid{points, *options.scan_start, *options.scan_stop};
  } else {
    const core::progress::Scope progress("limit search (CLs evaluations)", core::progress::Unit::limit_step);
    // The bounds passed here are only the starting bracket; the one actually used comes back in
    // the result and is what the document reports.
    auto limits = ctx->limits(config, options.alpha, options.lo, hi, options.rtol, iteration_cap(options.max_iter),
                              options.expected);
    if (!limits) return cmd_fail(limits.error());
    // Without the observed limit there is no result: the command fails
    // naming the bound, as a user widening it gets every limit at once.
    if (limits->obs_beyond) return cmd_fail(core::CoreError::validation(*limits->obs_beyond));
    outcome.obs_limit = limits->obs_limit;
    outcome.exp_limits = limits->exp_limits;
    outcome.exp_notes = limits->exp_beyond;
    // The bracket the searches used: lo raised to 0, hi after widening.
    outcome.lo = limits->lo;
    outcome.hi = limits->hi;
    outcome.rtol = options.rtol;
    outcome.max_iter = options.max_iter;
  }
  // An expected limit beyond the POI's bound is left out (null) and named,
  // in the document and here.
  for (std::size_t k = 0; k < outcome.exp_notes.size(); ++k) {
    // Note k belongs to expected limit k. The limits are dereferenced here, so they must be
    // present whenever a note is set. The NaN has to be stored before the text and metrics are
    // built, or they would show a number for a limit that was not found.
    if (outcome.exp_notes[k]) {
      core::log::warn(kUpperLimitTarget, *outcome.exp_notes[k]);
      (*outcome.exp_limits)[k] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  // Covers loading the model and finding the limits, but not writing the outputs.
  const double wall_time_s = timer.elapsed_s();
  // Built once, so the output and the bundle receive the same text.
  const std::string result = upper_limit_result_text(outcome);
  if (auto ok = support::write_result_text(options.output, result); !ok) return ok;

  // When no expected limits were computed, exp_limits is null instead of an empty array.
  const Value metrics =
      Value::object({{"alpha", f64_value(options.alpha)},
                     {"exp_limits", outcome.exp_limits ? core::json::f64_array(*outcome.exp_limits) : Value()},
                     {"mode", scan_mode ? "scan" : "bisection"},
                     {"obs_limit", f64_value(outcome.obs_limit)}});
  if (auto ok =
          support::write_metrics(options.json_metrics, "upper_limit", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  // Records the options as the user gave them, not as resolved: hi is null when it was left out,
  // even though the search took its bound from the model or the default. The bracket in the result
  // document holds the values used.
  const Value bundle_args = Value::object({{"alpha", f64_value(options.alpha)},
                                           {"expected", options.expected},
                                           {"hi", optional_f64_value(options.hi)},
                                           {"lo", f64_value(options.lo)},
                                           {"max_iter", options.max_iter},
                                           {"rtol", f64_value(options.rtol)},
                                           {"scan_points", options.scan_points ? Value(*options.scan_points) : Value()},
                                           {"scan_start", optional_f64_value(options.scan_start)},
                                           {"scan_stop", optional_f64_value(options.scan_stop)},
                                           {"threads", options.threads}});
  return support::write_bundle_text(bundle, "upper_limit", bundle_args, options.input, result);
}

}  // namespace qx::cli::commands
