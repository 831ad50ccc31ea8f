// `unbinned-fit-toys`: a toy study of an unbinned specification, whole or as
// one shard of a study farmed out over processes. The result document is the
// shard format that `unbinned-merge-toys` joins; toy g of the study always
// draws from the stream core::rng::toy_seed(--seed, g), so a sharded study
// repeats the single run.
#include <cmath>
#include <map>

#include "cli/commands/unbinned.hpp"
#include "cli/commands/unbinned_frame.hpp"
#include "cli/commands/unbinned_toy_gpu.hpp"
#include "cli/documents/unbinned_toy_run.hpp"
#include "cli/grammar/value_lists.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/rng/seeds.hpp"
#include "core/progress.hpp"
#include "inference/mle.hpp"
#include "inference/summary_ci.hpp"
#include "inference/toy_fit_study.hpp"
#include "inference/toy_summary.hpp"
#include "unbinned/spec/inputs_digest.hpp"
#include "unbinned/toy_planning.hpp"

namespace qx::cli::commands {

namespace {

using core::format_shortest;
using support::cmd_fail;
using support::CmdResult;
namespace frame = unbinned_frame;

// Runs a toy study from options to result document. Cheap option checks come first, then the
// specification is loaded and compiled, a generation point is fixed, the toys are fitted in
// parallel and the fits are tallied against that same point. The generation vector is shared by
// the planning estimates, the toy generator, the tally and the document, so the --set overrides
// must be in it before any of them reads it. Guardrail verdicts are formed from the tally but turn
// into an error only after the outputs are written.
constexpr std::string_view kUnbinnedFitToysTarget = "qx_cli::unbinned";

// The toy fits: three jittered retries, the last with smooth bounds, up to
// 5000 iterations each.
inference::ToyFitConfig toy_fit_config(bool with_uncertainties) {
  return inference::ToyFitConfig{3, 0.1, inference::OptimizerConfig{5000, 1e-6, 0, false}, with_uncertainties};
}

// Whatever is not Bca maps to Percentile, so a further command-line method needs its own case here
// or it would run as Percentile.
inference::SummaryCiMethod ci_method(BootstrapCiMethod m) {
  return m == BootstrapCiMethod::Bca ? inference::SummaryCiMethod::Bca : inference::SummaryCiMethod::Percentile;
}

// The --set overrides applied to the generation point, in command-line order;
// the map holds the last value given for each name.
CmdResult<std::map<std::string, double>> apply_overrides(const std::vector<NameValue>& overrides,
                                                         const unbinned::UnbinnedModel& model,
                                                         std::vector<double>& point) {
  // The map is ordered by name, not by command line. With mu=1 followed by mu=2, both point and
  // map end up holding 2.
  std::map<std::string, double> applied;
  const auto& params = model.parameters();
  for (const NameValue& nv : overrides) {
    // Exact, case-sensitive name search. The index found is also used on the point, so the caller
    // must pass one value per model parameter, in the model's order.
    std::size_t i = 0;
    while (i < params.size() && params[i].name != nv.name) ++i;
    if (i == params.size()) return cmd_fail("unknown parameter name in --set: '" + nv.name + "'");
    const auto [lo, hi] = params[i].bounds;
    // The bounds are inclusive: with bounds (0, 5) an override of 5 is accepted and 5.1 fails.
    // Overrides handled before a failing one stay in the point, so the caller must drop it on
    // error.
    if (nv.value < lo || nv.value > hi) {
      return cmd_fail("parameter '" + nv.name + "' override " + format_shortest(nv.value) + " is outside bounds (" +
                      core::format_debug(lo) + ", " + core::format_debug(hi) + ")");
    }
    point[i] = nv.value;
    applied[nv.name] = nv.value;
  }
  return applied;
}

// The guardrail and interval options, checked before any toy runs.
CmdResult<inference::ToyGuardrails> check_guardrail_options(const args::UnbinnedFitToys& a) {
  inference::ToyGuardrails g;
  g.require_all_converged = a.require_all_converged;
  if (a.max_abs_poi_pull_mean) {
    const double m = *a.max_abs_poi_pull_mean;
    // Zero is a legal limit; NaN, infinity and negative values are refused.
    if (!(std::isfinite(m) && m >= 0.0)) {
      return cmd_fail("--max-abs-poi-pull-mean must be finite and >= 0, got " + format_shortest(m));
    }
    g.max_abs_poi_pull_mean = m;
  }
  // The limit stays unset unless exactly two values were given.
  if (a.poi_pull_std_range.size() == 2) {
    const double low = a.poi_pull_std_range[0];
    const double high = a.poi_pull_std_range[1];
    // Equal ends are allowed: 1,1 passes, while 1.2,0.8 fails because LOW exceeds HIGH.
    if (!(std::isfinite(low) && std::isfinite(high) && 0.0 <= low && low <= high)) {
      return cmd_fail("--poi-pull-std-range expects finite LOW,HIGH with 0 <= LOW <= HIGH, got [" +
                      format_shortest(low) + ", " + format_shortest(high) + "]");
    }
    g.poi_pull_std_range = std::pair{low, high};
  }
  // Level and resample count are checked only when a method is chosen, since without one no
  // interval is computed. The level excludes both ends, so 0.68 passes and 1 does not.
  if (a.summary_ci_method) {
    const double level = a.summary_ci_level;
    if (!(std::isfinite(level) && level > 0.0 && level < 1.0)) {
      return cmd_fail("--summary-ci-level must be finite and in (0,1), got " + format_shortest(level));
    }
    if (a.summary_ci_bootstrap < 2) {
      return cmd_fail("--summary-ci-bootstrap must be >= 2 when --summary-ci-method is set, got " +
                      std::to_string(a.summary_ci_bootstrap));
    }
  }
  return g;
}

}  // namespace

HandlerResult cmd_unbinned_fit_toys(const args::UnbinnedFitToys& a, const BundleDir& bundle) {
  // Refused before the shard split, so an empty shard range below can only come from the split
  // itself.
  if (a.n_toys == 0) return cmd_fail("n_toys must be > 0");
  if (auto ok = support::check_cap("--n-toys", a.n_toys, support::kMaxToys); !ok) return ok;
  if (auto ok = support::check_cap("--summary-ci-bootstrap", a.summary_ci_bootstrap, support::kMaxBootstrap); !ok) {
    return ok;
  }
  // Without --shard the range covers the whole study, so the code below treats a full run as a
  // shard starting at toy 0.
  unbinned::ShardRange range{0, a.n_toys};
  if (a.shard) {
    range = unbinned::cpu_shard_range(a.n_toys, a.shard->index, a.shard->total);
    // With more shards than toys some shard must be empty, as with 2 toys over 3 shards. It fails
    // here rather than writing a document with no toys.
    if (range.count == 0) {
      return cmd_fail("shard " + std::to_string(a.shard->index) + "/" + std::to_string(a.shard->total) +
                      ": zero toys (n_toys=" + std::to_string(a.n_toys) +
                      " < shard_total=" + std::to_string(a.shard->total) + ")");
    }
    core::log::info(
        kUnbinnedFitToysTarget,
        "CPU farm shard: toys [" + std::to_string(range.start) + ".." + std::to_string(range.start + range.count) + ")",
        {{"shard_idx", std::to_string(a.shard->index)},
         {"shard_total", std::to_string(a.shard->total)},
         {"start", std::to_string(range.start)},
         {"count", std::to_string(range.count)}});
  }
  if (auto ok = toy_gpu::check_fit_toys_flags(a.gpu, a.gpu_sample_toys, a.gpu_native, a.gpu_shards.has_value(),
                                              a.gpu_devices.size());
      !ok) {
    return ok;
  }
  frame::configure_pool(a.threads);
  std::string spec_text;
  // The text is kept along with the parsed record because the inputs digest further down is
  // computed from both.
  auto spec = frame::load_spec(a.config, &spec_text);
  if (!spec) return std::unexpected(spec.error());
  auto compiled = frame::compile_spec(*spec, a.config);
  if (!compiled) return std::unexpected(compiled.error());
  // Recorded in the document, so that shards of another model are never
  // merged with this one.
  auto inputs_sha256 = unbinned::spec::spec_inputs_sha256(spec_text, *spec, a.config);
  if (!inputs_sha256) return std::unexpected(inputs_sha256.error());
  const unbinned::UnbinnedModel& model = *compiled;
  // Resolving "auto" needs the compiled model, so it cannot join the flag checks above. From here
  // on the resolved choice is used in place of a.gpu.
  auto gpu = toy_gpu::resolve_fit_toys_auto(a.gpu, model, a.shard.has_value(), a.set);
  if (!gpu) return std::unexpected(gpu.error());
  if (auto devices = toy_gpu::parse_gpu_devices(*gpu, a.gpu_devices); !devices) {
    return std::unexpected(devices.error());
  }
  const std::vector<std::string> names = model.parameter_names();
  // The tally, the pull moments and the interval are all built around the POI, so a model without
  // one is refused before any fit.
  if (!model.poi_index()) return cmd_fail("unbinned-fit-toys requires model.poi in the spec");
  const std::size_t poi = *model.poi_index();

  const inference::OptimizerConfig observed_config = frame::default_optimizer();
  const bool gen_mle = a.gen_point == ToyGenPoint::Mle;
  std::vector<double> generation;
  if (gen_mle) {
    // A failed fit is fatal here because the toys would have no generation point. The warm-start
    // fit further down is optional and tolerates failure.
    auto fit = inference::mle_fit(observed_config, model);
    if (!fit) return cmd_fail("failed to fit observed data for --gen mle: " + fit.error().to_string());
    generation = std::move(fit->parameters);
  } else {
    generation = model.parameter_init();
  }
  // Must run after the generation point is chosen and before it is used: an override replaces the
  // fitted or initial value of its parameter, and the others keep theirs.
  auto overrides = apply_overrides(a.set, model, generation);
  if (!overrides) return std::unexpected(overrides.error());
  // Both estimates are called only for their errors, and the figures are dropped. They take the
  // overridden point, the one the toys are drawn from.
  if (auto bytes = unbinned::estimate_toy_data_bytes(model, generation); !bytes) return cmd_fail(bytes.error());
  if (auto events = unbinned::estimate_expected_events(model, generation); !events) return cmd_fail(events.error());
  if (auto ok = toy_gpu::plan_gpu_toy_shards(*gpu, a.gpu_shards); !ok) return ok;

  const support::Stopwatch timer;
  auto guardrails = check_guardrail_options(a);
  if (!guardrails) return std::unexpected(guardrails.error());

  std::optional<std::vector<double>> warm_start;
  // In this mode the warm start is a copy of the generation point with the overrides included,
  // which saves a second fit to the observed data.
  if (gen_mle) {
    warm_start = generation;
  } else if (auto fit = inference::mle_fit(observed_config, model); fit) {
    warm_start = std::move(fit->parameters);
  }
  // The pull guardrails need parameter uncertainties, so the toy fits are asked for them only when
  // one is set. The test is for presence: a limit of 0 still counts.
  const bool with_uncertainties = guardrails->max_abs_poi_pull_mean || guardrails->poi_pull_std_range;
  // Toy g of the whole study draws from toy_seed(--seed, g), whichever shard runs it.
  std::optional<std::span<const double>> warm_view;
  // The span borrows warm_start's storage, so that vector must stay alive and unchanged until the
  // toy fits return.
  if (warm_start) warm_view = std::span<const double>(*warm_start);
  const core::progress::Scope progress("toys", core::progress::Unit::toy, range.count);
  const inference::ToyFitBatch batch =
      inference::collect_toy_fits_parallel(model, generation, inference::ToyStudyRange{a.seed, range.start, range.count},
                                           warm_view, toy_fit_config(with_uncertainties));

  for (std::size_t i = 0; i < batch.results.size(); ++i) {
    // Failed toys are logged, not fatal. Results are indexed within the shard, so range.start is
    // added to name the toy in the whole study: with start 100, entry 3 is toy 103, and its own
    // seed is logged with it.
    if (batch.results[i]) continue;
    core::log::warn(kUnbinnedFitToysTarget, "toy fit failed",
                    {{"toy_idx", std::to_string(range.start + i)},
                     {"seed", std::to_string(core::rng::toy_seed(a.seed, range.start + i))},
                     {"error", batch.results[i].error().to_string()}});
  }
  const inference::ToyTally tally = inference::tally_toy_fits(batch.results, poi, generation);
  // Read before the interval is bootstrapped, so the recorded wall time covers the warm-start and
  // toy fits and the tally but not the resampling or the writes.
  const double wall_time_s = timer.elapsed_s();

  const auto poi_pulls = inference::population_moments(tally.pulls[poi]);
  const std::vector<std::string> failures = inference::evaluate_toy_guardrails(*guardrails, tally, poi_pulls);

  std::optional<inference::SummaryInterval> interval;
  if (a.summary_ci_method) {
    std::vector<double> sample;
    // Toys without a POI estimate have an empty entry and are left out of the sample.
    for (const auto& v : tally.poi_hat) {
      if (v) sample.push_back(*v);
    }
    const auto method = ci_method(*a.summary_ci_method);
    // Fewer than two estimates cannot be resampled usefully, so the document gets a "too few"
    // interval instead of the command failing.
    if (sample.size() >= 2) {
      // The resampling seed is derived from --seed, so repeating the command repeats the interval.
      auto ci = inference::summary_ci_bootstrap(sample, method, a.summary_ci_level, a.summary_ci_bootstrap,
                                                core::rng::summary_ci_seed(a.seed));
      if (!ci) return cmd_fail(ci.error().payload_text());
      interval = std::move(*ci);
    } else {
      interval = inference::summary_ci_too_few(method, a.summary_ci_level);
    }
  }

  documents::UnbinnedToyRun run;
  run.n_toys = a.n_toys;
  run.seed = a.seed;
  run.threads = a.threads;
  run.gen_point = name_of(a.gen_point);
  // The run record points at overrides, tally and guardrails instead of owning them, so these
  // locals must outlive the document calls below.
  run.overrides = &*overrides;
  run.generation = generation;
  run.input_schema_version = spec->schema_version;
  run.inputs_sha256 = *inputs_sha256;
  run.parameter_names = names;
  run.poi_index = poi;
  if (a.shard) run.shard = documents::ToyShardPlace{range.start, range.count, a.shard->index, a.shard->total};
  run.tally = &tally;
  run.interval = std::move(interval);
  run.guardrails = &*guardrails;
  run.poi_pulls = poi_pulls;
  run.guardrail_failures = failures;
  if (a.summary_ci_method) run.summary_ci.method = name_of(*a.summary_ci_method);
  run.summary_ci.level = a.summary_ci_level;
  run.summary_ci.n_bootstrap = a.summary_ci_bootstrap;

  const frame::FrameOutputs out{"unbinned_fit_toys", a.output, a.json_metrics, a.threads, bundle, a.config, true};
  if (auto ok = frame::write_outputs_text(
          out, documents::unbinned_toy_run_json(run), wall_time_s, documents::unbinned_toy_run_metrics(run),
          documents::unbinned_toy_run_timing(batch), documents::unbinned_toy_run_bundle_args(run));
      !ok) {
    return ok;
  }
  // Checked after the writes, so a study that fails its guardrails still leaves its documents for
  // inspection while the command returns an error.
  if (!failures.empty()) {
    std::string joined;
    // The separator goes before every entry but the first, so two failures read "a; b".
    for (std::size_t i = 0; i < failures.size(); ++i) joined += (i ? "; " : "") + failures[i];
    return cmd_fail("unbinned-fit-toys guardrails failed: " + joined);
  }
  return {};
}

}  // namespace qx::cli::commands
