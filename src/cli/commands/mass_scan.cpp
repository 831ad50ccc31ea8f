// `mass-scan`: observed and expected CLs upper limits for every workspace
// file of a directory (one file per mass point), each found by the limit
// search of `upper-limit --expected`; a point whose search fails is
// recorded and the next point goes on.
#include <algorithm>
#include <limits>

#include "cli/commands/binned.hpp"
#include "cli/documents/mass_scan.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/natural_order.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text_utf8.hpp"
#include "core/progress.hpp"
#include "inference/histfactory.hpp"

namespace qx::cli::commands {

namespace {
using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
// Scans a folder of workspaces in one sorted pass, and that order ties together the labels, the
// point indices and the bundle's input file. Two kinds of failure are kept apart: a file that
// cannot be loaded or set up ends the command with nothing written, while a failed limit search is
// stored in its point's record and the loop continues. After the loop the collected record is
// rendered once, then written as the result, the metrics and the bundle, in that order.
constexpr std::string_view kMassScanTarget = "qx_cli::mass_scan";

// Swaps the whole text for the fallback when it is not well-formed UTF-8; nothing is repaired, so
// names bound for JSON or messages are either exact or the fallback.
std::string utf8_or(const std::string& text, std::string fallback) {
  return core::is_well_formed_utf8(text) ? text : std::move(fallback);
}

// Saturates instead of wrapping: with a 32-bit unsigned, 4294967296 becomes 4294967295, where a
// plain cast would give 0 steps.
unsigned search_step_cap(std::uint64_t n) {
  return n > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max() : static_cast<unsigned>(n);
}
}  // namespace

HandlerResult cmd_mass_scan(const args::MassScan& options, const BundleDir& bundle, bool interp_root) {
  // Written as a negated comparison so that NaN in either bound is refused too; equal bounds also
  // fail.
  if (!(options.scan_start < options.scan_stop)) return cmd_fail("scan_stop must be > scan_start");
  if (!(options.alpha > 0.0 && options.alpha < 1.0)) return cmd_fail("alpha must be in (0, 1)");
  if (auto ok = inference::detail::check_rtol(options.rtol); !ok) return cmd_fail(ok.error());
  // The option only triggers this warning; its value is still recorded in the bundle arguments
  // below.
  if (options.scan_points) {
    core::log::warn(kMassScanTarget, "--scan-points " + std::to_string(*options.scan_points) +
                                         " has no effect: each limit is found as upper-limit finds it, bracketed "
                                         "from [--scan-start, --scan-stop] and solved to --rtol");
  }

  auto listing = support::read_dir_owned(options.workspaces_dir);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::filesystem::path> files;
  while (auto path = support::next_json_file_in_dir(*listing)) files.push_back(std::move(*path));
  // Directory listing order is not dependable, so the files are sorted by name before any label is
  // matched by position. Changing this order would move labels to other points.
  std::sort(files.begin(), files.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return support::natural_less(a.filename().string(), b.filename().string());
  });
  if (files.empty()) return cmd_fail("No .json workspace files found in " + options.workspaces_dir.string());
  // A label list that does not match the files would put a mass on another
  // point's limits.
  if (!options.labels.empty() && options.labels.size() != files.size()) {
    std::string names;
    // Lists the names in the sorted order the labels must follow, so the user can line them up; a
    // name that is not valid UTF-8 shows as "?".
    for (std::size_t i = 0; i < files.size(); ++i) {
      names += (i > 0 ? ", " : "") + utf8_or(files[i].filename().string(), "?");
    }
    return cmd_fail("--labels gives " + std::to_string(options.labels.size()) + " label(s) for " +
                    std::to_string(files.size()) + " workspace file(s) in " + options.workspaces_dir.string() +
                    ": give one label per file, in the files' order (" + names + ")");
  }
  core::log::info(kMassScanTarget, "starting mass scan",
                  {{"n_mass_points", std::to_string(files.size())}, {"dir", options.workspaces_dir.string()}});

  const auto config = support::binned_optimizer_config();
  const support::Stopwatch timer;
  // The empty list and the 0.0 are placeholders: the loop appends the points, and the wall time is
  // set after it.
  documents::MassScanRecord result{options.alpha,    options.scan_start, options.scan_stop, options.rtol,
                                   options.max_iter, {},                 0.0};
  std::uint64_t n_converged = 0;
  const core::progress::Scope progress("mass scan", core::progress::Unit::mass_point, files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path& file = files[i];
    // Labels are all or none, since the size check above leaves either an empty list or one entry
    // per file. Without them, "m500.json" is labelled "m500".
    const std::string label = !options.labels.empty() ? options.labels[i] : utf8_or(file.stem().string(), "unknown");
    core::log::info(kMassScanTarget, "computing CLs upper limit",
                    {{"mass_point", std::to_string(i + 1)}, {"total", std::to_string(files.size())}, {"label", label}});
    // Of many files, the one that ends the command is named; its own error
    // follows as the cause.
    const std::string failed_point =
        "mass point " + std::to_string(i + 1) + " of " + std::to_string(files.size()) + " failed: " + file.string();
    // Found in the folder, not named by the user: a FIFO there is refused,
    // not waited for.
    auto model = support::load_model_from_input(file, false, interp_root, core::ReadSource::RegularFileOnly);
    if (!model) return std::unexpected(std::move(model.error()).context(failed_point));
    if (auto ok = support::require_tested_poi(*model); !ok) {
      return std::unexpected(std::move(ok.error()).context(failed_point));
    }
    auto ctx = inference::HistFactoryCLsContext::create(config, *model);
    if (!ctx) return std::unexpected(core::ErrorChain::from(ctx.error()).context(failed_point));
    // The first bracket within the point's own POI bounds (one pair of
    // options serves workspaces whose bounds differ).
    const inference::PoiRange poi = ctx->range();
    // Intersects the scan range with the POI bounds: a scan of 0 to 10 on a POI bounded by 0 and 4
    // starts from 0 to 4, while bounds of 0 and 50 leave 0 to 10 unchanged.
    const double lo = std::max(options.scan_start, poi.lo);
    const double hi = std::min(options.scan_stop, poi.hi);
    auto limits = ctx->limits(config, options.alpha, lo, hi, options.rtol, search_step_cap(options.max_iter), true, true);
    // The record is appended before the outcome is looked at, so a failed point keeps its place
    // and index in the output. The reference stays valid because nothing else is appended during
    // this iteration.
    documents::MassPointRecord& rec = result.mass_points.emplace_back();
    rec.index = i;
    rec.label = label;
    rec.workspace = utf8_or(file.filename().string(), "");
    if (!limits) {
      rec.error = limits.error().to_string();
    } else {
      rec.exp_limits = limits->exp_limits;
      rec.exp_notes = limits->exp_beyond;
      // An observed limit beyond the bound counts as an error for the point, yet the expected
      // limits and notes set just above are kept. Only the other branch counts the point as
      // converged and fills the observed limit and mu_hat.
      if (limits->obs_beyond) {
        rec.error = core::CoreError::validation(*limits->obs_beyond).to_string();
      } else {
        ++n_converged;
        rec.obs_limit = limits->obs_limit;
        rec.mu_hat = ctx->mu_hat();
      }
      // A band edge beyond the POI's bound is left out of the point, named.
      for (const auto& note : rec.exp_notes) {
        if (note) core::log::warn(kMassScanTarget, "mass point '" + label + "': " + *note);
      }
    }
    // Covers both ways a point can fail, the search itself and an observed limit beyond the bound.
    if (rec.error) {
      core::log::warn(kMassScanTarget, "CLs computation failed for mass point", {{"label", label}, {"error", *rec.error}});
    }
    // Failed points advance the progress as well, so it reaches the total of files.size() whenever
    // the loop completes.
    core::progress::step(core::progress::Unit::mass_point);
  }
  // Read before any output is written, so the reported time covers the loading and the searches
  // but not the writing.
  const double wall_time_s = timer.elapsed_s();

  result.wall_time_s = wall_time_s;
  // Equals the number of files, since each iteration either appends one record or returns. With 5
  // files and one failed search, the metrics show 5 points and 4 converged.
  const std::uint64_t n_points = result.mass_points.size();
  const std::string result_text = documents::mass_scan_json(result);
  if (auto ok = support::write_result_text(options.output, result_text); !ok) return ok;

  const Value metrics = Value::object(
      {{"alpha", f64_value(options.alpha)}, {"n_converged", n_converged}, {"n_mass_points", n_points}});
  if (auto ok = support::write_metrics(options.json_metrics, "mass_scan", options.threads, false, wall_time_s, metrics);
      !ok) {
    return ok;
  }
  // An omitted --scan-points is recorded as a default-constructed value, so the key is present
  // either way.
  const Value bundle_args = Value::object({{"alpha", f64_value(options.alpha)},
                                           {"max_iter", options.max_iter},
                                           {"n_mass_points", n_points},
                                           {"rtol", f64_value(options.rtol)},
                                           {"scan_points", options.scan_points ? Value(*options.scan_points) : Value()},
                                           {"scan_start", f64_value(options.scan_start)},
                                           {"scan_stop", f64_value(options.scan_stop)},
                                           {"threads", options.threads}});
  // The bundle takes a single input file, here the first in sorted order; front() is valid because
  // an empty folder was refused earlier.
  if (auto ok = support::write_bundle_text(bundle, "mass_scan", bundle_args, files.front(), result_text); !ok) {
    return ok;
  }
  core::log::info(kMassScanTarget, "mass scan complete",
                  {{"n_mass_points", std::to_string(n_points)}, {"wall_time_s", core::format_shortest(wall_time_s)}});
  return {};
}

}  // namespace qx::cli::commands
