// `unbinned-hypotest-toys`: the toy-based CLs test of an unbinned
// specification at one mu, optionally with the expected band.
#include <algorithm>
#include <cmath>

#include "cli/commands/unbinned.hpp"
#include "cli/commands/unbinned_frame.hpp"
#include "cli/commands/unbinned_toy_gpu.hpp"
#include "cli/documents/toy_hypotest.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/progress.hpp"
#include "inference/toybased.hpp"
#include "unbinned/profile.hpp"
#include "unbinned/toy_planning.hpp"

namespace qx::cli::commands {

namespace {

using core::json::f64_value;
using core::json::Value;
using support::cmd_fail;
namespace frame = unbinned_frame;

// Runs the toy-based CLs test at one mu. Options are checked first, then the model is compiled and
// the expected event counts are estimated at a background-only and a signal point, which rejects
// unusable models before toys are thrown. The test itself takes the model, the seed and a callback
// for the weighted-event scale, and its result feeds the document and the metrics.
constexpr std::string_view kUnbinnedHypotestToysTarget = "qx_cli::unbinned";

}  // namespace

HandlerResult cmd_unbinned_hypotest_toys(const args::UnbinnedHypotestToys& a, const BundleDir& bundle) {
  if (a.n_toys == 0) return cmd_fail("n_toys must be > 0");
  if (auto ok = support::check_cap("--n-toys", a.n_toys, support::kMaxToys); !ok) return ok;
  const bool gpu_auto = a.gpu && *a.gpu == "auto";
  // "auto" leaves the device choice to the command, so options that steer a particular device are
  // refused beside it.
  if (gpu_auto && (!a.gpu_devices.empty() || a.gpu_shards || a.gpu_sample_toys)) {
    return cmd_fail(
        "--gpu auto must not be combined with --gpu-devices/--gpu-shards/--gpu-sample-toys; use --gpu cuda|metal for "
        "explicit control");
  }
  if (!a.gpu && a.gpu_sample_toys) return cmd_fail("--gpu-sample-toys requires --gpu cuda|metal");
  frame::configure_pool(a.threads);
  auto spec = frame::load_spec(a.config);
  if (!spec) return std::unexpected(spec.error());
  auto model = frame::compile_spec(*spec, a.config);
  if (!model) return std::unexpected(model.error());
  if (!model->poi_index()) return cmd_fail("unbinned-hypotest-toys requires model.poi in the spec");
  const std::size_t poi = *model->poi_index();

  // The two points differ only in the POI: 0 for background only, the tested mu for signal plus
  // background. They serve the event estimates; the test below is given a.mu itself.
  std::vector<double> b_point = model->parameter_init();
  std::vector<double> sb_point = b_point;
  if (poi < b_point.size()) {
    b_point[poi] = 0.0;
    // Negative values are raised to 0: mu -0.5 gives 0 and mu 1.5 gives 1.5. NaN needs its own
    // case because std::max(NaN, 0.0) returns its first argument, NaN.
    sb_point[poi] = std::isnan(a.mu) ? 0.0 : std::max(a.mu, 0.0);
  }
  auto b_events = unbinned::estimate_expected_events(*model, b_point);
  if (!b_events) return cmd_fail(b_events.error());
  auto sb_events = unbinned::estimate_expected_events(*model, sb_point);
  if (!sb_events) return cmd_fail(sb_events.error());
  if (gpu_auto) {
    // The larger of the two estimates decides, so 120 and 150 expected events are judged as 150.
    if (auto ok = toy_gpu::resolve_hypotest_toys_auto(std::max(*b_events, *sb_events)); !ok) return ok;
  }
  // An empty device choice is handed to both checks below, so the device and shard options are
  // judged as for a run without a GPU.
  const std::optional<std::string> no_gpu;
  if (auto devices = toy_gpu::parse_gpu_devices(no_gpu, a.gpu_devices); !devices) {
    return std::unexpected(devices.error());
  }
  if (auto ok = toy_gpu::plan_gpu_toy_shards(no_gpu, a.gpu_shards); !ok) return ok;

  const support::Stopwatch timer;
  const inference::OptimizerConfig config = frame::default_optimizer();
  inference::ToyHypotestResult t;
  // The total is twice --n-toys, one set for each hypothesis: 1000 toys show as 2000 steps.
  const core::progress::Scope progress("toys", core::progress::Unit::toy, 2 * a.n_toys);
  // Over weighted events the observed statistic is scaled as
  // unbinned-hypotest scales it; the toys' events are unweighted.
  const inference::QScaleFn q_scale_at = [&](std::span<const double> point) {
    return unbinned::weighted_q_scale(config, *model, poi, point);
  };
  if (a.expected_set) {
    // This variant returns the test result and the expected set as a pair. They are joined in t so
    // that the code below handles both branches alike.
    auto r = inference::hypotest_toys_unbinned_with_expected(config, *model, a.mu, a.n_toys, a.seed, q_scale_at);
    if (!r) return cmd_fail(r.error());
    t = std::move(r->first);
    t.expected_set = r->second;
  } else {
    auto r = inference::hypotest_toys_unbinned(config, *model, a.mu, a.n_toys, a.seed, q_scale_at);
    if (!r) return cmd_fail(r.error());
    t = std::move(*r);
  }
  // A scale of exactly 1 means the observed statistic was not rescaled, and nothing is logged.
  if (t.q_scale != 1.0) {
    core::log::info(kUnbinnedHypotestToysTarget,
                    "the events carry weights: q_obs is 2 delta NLL times q_scale, the POI's inverse-Hessian variance "
                    "over its sandwich variance at the free fit, as the toys' unweighted statistics are chi-square",
                    {{"q_scale", core::format_shortest(t.q_scale)}});
  }

  // The document is built before the timer is read, so its formatting counts in the wall time but
  // the file writes do not.
  const std::string result = documents::toy_hypotest_json(
      t, t.expected_set, a.seed, documents::UnbinnedSpecFigures{spec->schema_version, static_cast<std::uint64_t>(poi)});
  const double wall_time_s = timer.elapsed_s();

  Value m = Value::object({{"cls", f64_value(t.cls)},
                           {"mu_test", f64_value(a.mu)},
                           {"n_toys", a.n_toys},
                           {"poi_index", static_cast<std::uint64_t>(poi)},
                           {"seed", a.seed}});
  // The bundle arguments add the settings needed to repeat the run, such as the thread count and
  // the expected-set switch, which the metrics above leave out.
  const Value args = Value::object({{"expected_set", a.expected_set},
                                    {"gpu", "cpu"},
                                    {"mu", f64_value(a.mu)},
                                    {"n_toys", a.n_toys},
                                    {"seed", a.seed},
                                    {"threads", a.threads}});
  const frame::FrameOutputs out{"unbinned_hypotest_toys", a.output, a.json_metrics, a.threads, bundle, a.config, true};
  return frame::write_outputs_text(out, result, wall_time_s, std::move(m), Value::object(), args);
}

}  // namespace qx::cli::commands
