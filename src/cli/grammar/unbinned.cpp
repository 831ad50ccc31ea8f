// Grammar of the unbinned commands: fits, scans, toys, merges, rankings and tests.
#include "cli/commands/unbinned.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/unbinned_records.hpp"
#include "cli/support/count_caps.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

// The cap on opt-m exists because L-BFGS keeps two vectors per correction, each as long as the
// parameter list: 10 corrections with 50 parameters hold 2 * 10 * 50 = 1000 numbers. The cap is
// given in the long help only, through capped_help, whose text repeats the short help and must be
// edited with it.
CommandSpec build_unbinned_fit_command() {
  // The chain starts from the record type, and each add ties one option to one field of it. The
  // result converts to the CommandSpec that the command table expects. In these commands a gpu
  // policy on the command and a gpu option in the list go together: those that set one also have
  // the other, so add or remove them as a pair. opt-max-iter, opt-tol and opt-m carry no default
  // here, unlike threads, so no number for them should be quoted from this grammar.
  return Cmd<UnbinnedFit>("unbinned-fit", "Perform an unbinned (event-level) MLE fit (Phase 1)")
      .runs<&commands::cmd_unbinned_fit>()
      .bundles_spec()
      .gpu(GpuPolicy::Plain)
      .add(&UnbinnedFit::config,
           opt("config").path().required().help("Unbinned spec (YAML by default; JSON if extension is .json)"))
      .add(&UnbinnedFit::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&UnbinnedFit::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&UnbinnedFit::threads,
           opt("threads").unsigned_().def("0").help("Threads (0 = auto). Use 1 for deterministic runs"))
      .add(&UnbinnedFit::gpu,
           opt("gpu").text().help(
               "Use GPU for unbinned NLL+gradient. Values: \"cuda\" (NVIDIA, f64) or \"metal\" (Apple Silicon, f32)"))
      .add(&UnbinnedFit::opt_max_iter, opt("opt-max-iter").u64().help("Max optimizer iterations (L-BFGS-B)"))
      .add(&UnbinnedFit::opt_tol, opt("opt-tol").f64().help("Convergence tolerance for gradient norm (L-BFGS-B)"))
      .add(&UnbinnedFit::opt_m, opt("opt-m").unsigned_().help("Number of L-BFGS corrections (`m`)",
                                                              support::capped_help("Number of L-BFGS corrections (`m`)",
                                                                                   support::kMaxLbfgsCorrections)))
      .add(&UnbinnedFit::opt_smooth_bounds,
           opt("opt-smooth-bounds").flag().help("Use smooth bounds transform in optimizer"));
}

// The only command here that reads two model inputs, a binned workspace and an unbinned spec, and
// both are required since the fit shares parameters between them. It declares its bundle with
// writes_bundle, where the commands built on one config file use bundles_spec.
CommandSpec build_hybrid_fit_command() {
  // threads defaults to 1, where the other commands in this group default to 0 (auto). By the help
  // text, a plain hybrid-fit is therefore deterministic, while unbinned-fit needs --threads 1 for
  // that. Copying the option from a neighbour would change this without any compile error. It is
  // also the one command here that sets a pool policy, and it has neither a gpu policy nor a gpu
  // option.
  return Cmd<HybridFit>("hybrid-fit", "Perform a hybrid (binned+unbinned) MLE fit with shared parameters (Phase 4)")
      .runs<&commands::cmd_hybrid_fit>()
      .writes_bundle()
      .pool(PoolPolicy::Threads)
      .add(&HybridFit::binned,
           opt("binned").path().required().help("Input binned workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&HybridFit::unbinned,
           opt("unbinned").path().required().help("Input unbinned spec (YAML by default; JSON if extension is .json)"))
      .add(&HybridFit::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&HybridFit::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&HybridFit::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic runs"));
}

// The scan range has no default, because a sensible one depends on the model; start, stop and
// points are therefore all required. A grid that holds both ends needs at least two points. On an
// even grid from 0 to 5, 51 points give a spacing of 5 / 50 = 0.1, since there is one interval
// fewer than there are points.
CommandSpec build_unbinned_scan_command() {
  // Every grid point of a profile scan needs its own fit with mu held fixed, so the run time grows
  // with the number of points, and the long help states the upper limit. gpu is a text option and
  // not a choice list, so the accepted names appear here only in the help. They also differ in
  // precision: f32 carries about 7 decimal digits and f64 about 16, so small differences in NLL
  // are less exact on metal.
  return Cmd<UnbinnedScan>("unbinned-scan", "Profile likelihood scan for an unbinned (event-level) model (Phase 1)")
      .runs<&commands::cmd_unbinned_scan>()
      .bundles_spec()
      .gpu(GpuPolicy::Plain)
      .add(&UnbinnedScan::config,
           opt("config").path().required().help("Unbinned spec (YAML by default; JSON if extension is .json)"))
      .add(&UnbinnedScan::start, opt("start").f64().required().help("Scan start value (mu)"))
      .add(&UnbinnedScan::stop, opt("stop").f64().required().help("Scan stop value (mu)"))
      .add(&UnbinnedScan::points, opt("points").unsigned_().required().help(
                                      "Number of scan points (>= 2)",
                                      support::capped_help("Number of scan points (>= 2)", support::kMaxGridPoints)))
      .add(&UnbinnedScan::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&UnbinnedScan::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&UnbinnedScan::threads,
           opt("threads").unsigned_().def("0").help("Threads (0 = auto). Use 1 for deterministic runs"))
      .add(&UnbinnedScan::gpu,
           opt("gpu").text().help(
               "Use GPU for unbinned NLL+gradient. Values: \"cuda\" (NVIDIA, f64) or \"metal\" (Apple Silicon, f32)"));
}

// Each toy has its own random stream, hashed from the seed and the toy's index. Simply adding the
// two would make studies overlap: seed 1 with toy 1 and seed 2 with toy 0 would both give 2 and so
// the same toy. Because a stream depends on the index in the whole study and not on the thread or
// the shard, shards can repeat the unsharded run. With 100 toys, --shard 1/4 starts at toy 25, so
// its toy 3 is toy 28 of the study.
CommandSpec build_unbinned_fit_toys_command() {
  // The command line says --gen, while the option's id is gen_point, the same as the record field.
  // gpu-shards counts logical shards and may exceed the number of devices: 4 shards on
  // --gpu-devices 0,1 go to 0, 1, 0, 1, and on one device all 4 go there. poi-pull-std-range takes
  // exactly two values, low then high. A fit with correct errors has a pull width near 1, so 0.9
  // 1.1 accepts 1.04 and fails 1.2. summary-ci-level and summary-ci-bootstrap have defaults but
  // matter only once --summary-ci-method is given.
  return Cmd<UnbinnedFitToys>("unbinned-fit-toys",
                              "Generate Poisson toys and fit each for an unbinned (event-level) model (Phase 2)")
      .runs<&commands::cmd_unbinned_fit_toys>()
      .bundles_spec()
      .gpu(GpuPolicy::AutoPassed)
      .add(&UnbinnedFitToys::config,
           opt("config").path().required().help("Unbinned spec (YAML by default; JSON if extension is .json)"))
      .add(&UnbinnedFitToys::n_toys,
           opt("n-toys").unsigned_().def("100").help(
               "Number of toy pseudo-experiments to generate and fit",
               support::capped_help("Number of toy pseudo-experiments to generate and fit", support::kMaxToys)))
      .add(&UnbinnedFitToys::seed,
           opt("seed").u64().def("42").help(
               "RNG seed (toy i draws from a stream hashed from seed and i)",
               "RNG seed (toy i draws from a stream hashed from seed and i).\n\nToy `i` of the study draws from its "
               "own stream, whose seed is a SplitMix64 hash of `seed` and `i`, so nearby seeds (1, 2, 3) give "
               "unrelated toys and a study split over jobs by seed merges independent samples."))
      .add(&UnbinnedFitToys::gen_point, opt("gen")
                                            .id("gen_point")
                                            .choice(toy_gen_point_list())
                                            .def("init")
                                            .help("Parameter point to generate toys at"))
      .add(&UnbinnedFitToys::set,
           opt("set")
               .name_value()
               .value_names({"NAME=VALUE"})
               .repeatable()
               .help("Override generation parameters (repeatable)",
                     "Override generation parameters (repeatable).\n\nExample: `--set mu=1.0 --set alpha_lumi=0.0`"))
      .add(&UnbinnedFitToys::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&UnbinnedFitToys::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&UnbinnedFitToys::threads,
           opt("threads").unsigned_().def("0").help("Threads (0 = auto). Use 1 for deterministic runs"))
      .add(&UnbinnedFitToys::gpu,
           opt("gpu").text().help("Use GPU for unbinned toy fitting. Values: \"cuda\" (NVIDIA, f64), \"metal\" (Apple "
                                  "Silicon, f32), or \"auto\" (policy-gated)"))
      .add(&UnbinnedFitToys::gpu_devices,
           opt("gpu-devices")
               .unsigned_()
               .repeatable()
               .delimiter(',')
               .help("CUDA device ids used for sharding toys in batch mode (comma-separated)",
                     "CUDA device ids used for sharding toys in batch mode (comma-separated).\n\nExample: `--gpu cuda "
                     "--gpu-devices 0,1`"))
      .add(
          &UnbinnedFitToys::gpu_shards,
          opt("gpu-shards")
              .unsigned_()
              .help("Logical shard count for CUDA toy orchestration",
                    "Logical shard count for CUDA toy orchestration.\n\nWhen set, shards are assigned to "
                    "`--gpu-devices` round-robin. This can be used to emulate multi-shard scheduling on a single GPU."))
      .add(&UnbinnedFitToys::gpu_sample_toys,
           opt("gpu-sample-toys")
               .flag()
               .def("false")
               .help("(CUDA only, experimental) Sample toys on GPU instead of CPU. Requires `--gpu cuda`"))
      .add(&UnbinnedFitToys::gpu_native,
           opt("gpu-native")
               .flag()
               .def("false")
               .help(
                   "(CUDA only, experimental) Run the full L-BFGS optimizer on device (GPU-native)",
                   "(CUDA only, experimental) Run the full L-BFGS optimizer on device (GPU-native).\n\nSingle kernel "
                   "launch: 1 CUDA block = 1 toy = 1 complete L-BFGS-B optimization. All iterations run on the GPU "
                   "with zero host-device roundtrips. Requires `--gpu cuda`. Falls back to lockstep if not available."))
      .add(&UnbinnedFitToys::shard,
           opt("shard").shard().help(
               "CPU toy shard: run only a slice of the toy range for distributed farming",
               "CPU toy shard: run only a slice of the toy range for distributed farming.\n\nFormat: `INDEX/TOTAL` "
               "(0-based). Example: `--shard 0/4` runs the first quarter. Each shard uses deterministic seeds: toy `i` "
               "in shard is toy `shard_start + i` of the study and draws from that toy's stream, so merged shards "
               "repeat the unsharded run. Combine shard outputs with `unbinned-merge-toys`."))
      .add(&UnbinnedFitToys::require_all_converged,
           opt("require-all-converged").flag().help("Fail (non-zero exit) if any toy fit errors or does not converge"))
      .add(&UnbinnedFitToys::max_abs_poi_pull_mean,
           opt("max-abs-poi-pull-mean")
               .f64()
               .help("Fail if |mean pull(POI)| exceeds this threshold (computed from converged toys only)"))
      .add(&UnbinnedFitToys::poi_pull_std_range,
           opt("poi-pull-std-range")
               .f64()
               .value_names({"LOW", "HIGH"})
               .repeatable()
               .values(2, 2)
               .help("Fail if pull(POI) std is outside [LOW, HIGH] (computed from converged toys only)"))
      .add(&UnbinnedFitToys::summary_ci_method,
           opt("summary-ci-method")
               .choice(bootstrap_ci_method_list())
               .help("Optional CI method for `summary.mean` based on toy `poi_hat` values",
                     "Optional CI method for `summary.mean` based on toy `poi_hat` values.\n\nWhen omitted, no "
                     "additional CI block is computed."))
      .add(&UnbinnedFitToys::summary_ci_level,
           opt("summary-ci-level").f64().def("0.68").help("Confidence level for `--summary-ci-method`"))
      .add(&UnbinnedFitToys::summary_ci_bootstrap,
           opt("summary-ci-bootstrap")
               .unsigned_()
               .def("1000")
               .help("Number of bootstrap resamples for `--summary-ci-method`",
                     support::capped_help("Number of bootstrap resamples for `--summary-ci-method`",
                                          support::kMaxBootstrap)));
}

// The counterpart of --shard on unbinned-fit-toys. It works from result files alone, so it has no
// config, threads or gpu option and sets no bundle policy. Counts are combined over the shards:
// four shards with 24, 25, 25 and 23 converged toys give n_converged = 97.
CommandSpec build_unbinned_merge_toys_command() {
  // The files are positional, so a shell pattern can supply them. values(2, -1) asks for at least
  // two and sets no upper limit, as a merge of one file would have nothing to combine; compare
  // values(2, 2) on poi-pull-std-range, which asks for exactly two.
  return Cmd<UnbinnedMergeToys>(
             "unbinned-merge-toys",
             "Merge multiple shard outputs from `unbinned-fit-toys --shard` into a single result",
             "Merge multiple shard outputs from `unbinned-fit-toys --shard` into a single result.\n\nReads JSON files "
             "produced by individual shards and produces a combined output with aggregated convergence metrics "
             "(n_converged, n_nonconverged, n_validation_error, n_computation_error) and merged per-toy arrays.")
      .runs<&commands::cmd_unbinned_merge_toys>()
      .add(&UnbinnedMergeToys::inputs,
           Opt::positional("inputs").path().values(2, -1).help("Shard result JSON files (at least 2)"))
      .add(&UnbinnedMergeToys::output, opt("output").short_name('o').path().help(
                                           "Output file for merged results (pretty JSON). Defaults to stdout"));
}

// The impact of a nuisance parameter is the shift in the fitted POI when that parameter is moved
// and the others are fitted again, so the work grows with the number of nuisance parameters.
CommandSpec build_unbinned_ranking_command() {
  // Runs without any gpu policy, and accordingly offers no gpu option. To add GPU support, three
  // places have to change together: the policy, the option and the field in the record.
  return Cmd<UnbinnedRanking>(
             "unbinned-ranking",
             "Nuisance-parameter ranking (impact on POI) for an unbinned (event-level) model (Phase 2)")
      .runs<&commands::cmd_unbinned_ranking>()
      .bundles_spec()
      .add(&UnbinnedRanking::config,
           opt("config").path().required().help("Unbinned spec (YAML by default; JSON if extension is .json)"))
      .add(&UnbinnedRanking::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&UnbinnedRanking::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&UnbinnedRanking::threads,
           opt("threads").unsigned_().def("0").help("Threads (0 = auto). Use 1 for deterministic runs"));
}

// For NLL(mu) = 102.5 and a best fit of 100.0 the statistic is 2 * 2.5 = 5.0, which in the
// large-sample limit is about 2.2 standard deviations. The one-sided clipping sets it to 0 when
// the fitted value lies above the tested one, since a larger signal than tested is no evidence
// against mu in an upper limit: testing mu = 1 with a fit of 1.3 gives 0.
CommandSpec build_unbinned_hypotest_command() {
  // The second text is the help shown at length; it repeats the about line and adds the formula,
  // so an edit to one has to be carried to the other. mu is required because the statistic has no
  // meaning without a tested value. There are no toy options here; the toy-based test is a
  // separate command with its own record and handler.
  return Cmd<UnbinnedHypotest>("unbinned-hypotest",
                               "Hypothesis test statistic for an unbinned (event-level) model (Phase 2)",
                               "Hypothesis test statistic for an unbinned (event-level) model (Phase 2)\n\nComputes "
                               "`q_mu = 2 * (NLL(mu) - NLL_hat)` with one-sided clipping (upper-limit style).")
      .runs<&commands::cmd_unbinned_hypotest>()
      .bundles_spec()
      .gpu(GpuPolicy::Plain)
      .add(&UnbinnedHypotest::config,
           opt("config").path().required().help("Unbinned spec (YAML by default; JSON if extension is .json)"))
      .add(&UnbinnedHypotest::mu, opt("mu").f64().required().help("Tested POI value (mu)"))
      .add(&UnbinnedHypotest::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&UnbinnedHypotest::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&UnbinnedHypotest::threads,
           opt("threads").unsigned_().def("0").help("Threads (0 = auto). Use 1 for deterministic runs"))
      .add(&UnbinnedHypotest::gpu,
           opt("gpu").text().help(
               "Use GPU for unbinned NLL+gradient. Values: \"cuda\" (NVIDIA, f64) or \"metal\" (Apple Silicon, f32)"));
}

// n-toys counts toys for each hypothesis, so the default of 1000 generates 2000 in all, and the
// stated cap also applies to one hypothesis. The number sets how fine the p-values are: with 1000
// toys a tail fraction moves in steps of 0.001. CLs is the ratio of the s+b tail to the b-only
// tail, so 0.03 and 0.6 give 0.05, and few toys in the lower tail make that ratio noisy.
CommandSpec build_unbinned_hypotest_toys_command() {
  // Uses a gpu policy of its own, different from that of unbinned-fit-toys, so the two commands
  // should not be assumed to treat gpu values alike. The device, shard and sampling options are
  // worded as they are there and need the same edits. It offers no --shard, so its outputs are not
  // meant for unbinned-merge-toys. The long help for the seed is a shared constant, which means
  // that changing it affects other users of that constant too.
  return Cmd<UnbinnedHypotestToys>("unbinned-hypotest-toys",
                                   "Toy-based CLs hypotest (qtilde) for an unbinned (event-level) model (Phase 2)")
      .runs<&commands::cmd_unbinned_hypotest_toys>()
      .bundles_spec()
      .gpu(GpuPolicy::AutoPassedListed)
      .add(&UnbinnedHypotestToys::config,
           opt("config").path().required().help("Unbinned spec (YAML by default; JSON if extension is .json)"))
      .add(&UnbinnedHypotestToys::mu, opt("mu").f64().required().help("Tested POI value (mu)"))
      .add(&UnbinnedHypotestToys::n_toys,
           opt("n-toys").unsigned_().def("1000").help(
               "Toys per hypothesis (b-only and s+b)",
               support::capped_help("Toys per hypothesis (b-only and s+b)", support::kMaxToys)))
      .add(&UnbinnedHypotestToys::seed, opt("seed").u64().def("42").help("RNG seed", kEnsembleSeedHelp))
      .add(&UnbinnedHypotestToys::expected_set,
           opt("expected-set").flag().help("Also return the expected CLs set (Brazil band)"))
      .add(&UnbinnedHypotestToys::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&UnbinnedHypotestToys::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&UnbinnedHypotestToys::threads,
           opt("threads").unsigned_().def("0").help("Threads (0 = auto). Use 1 for deterministic runs"))
      .add(&UnbinnedHypotestToys::gpu,
           opt("gpu").text().help(
               "Use GPU for batch toy fits. Values: \"cuda\" (NVIDIA, f64) or \"metal\" (Apple Silicon, f32)"))
      .add(&UnbinnedHypotestToys::gpu_devices,
           opt("gpu-devices")
               .unsigned_()
               .repeatable()
               .delimiter(',')
               .help("CUDA device ids used for sharding toys in batch mode (comma-separated)",
                     "CUDA device ids used for sharding toys in batch mode (comma-separated).\n\nExample: `--gpu cuda "
                     "--gpu-devices 0,1`"))
      .add(
          &UnbinnedHypotestToys::gpu_shards,
          opt("gpu-shards")
              .unsigned_()
              .help("Logical shard count for CUDA toy orchestration",
                    "Logical shard count for CUDA toy orchestration.\n\nWhen set, shards are assigned to "
                    "`--gpu-devices` round-robin. This can be used to emulate multi-shard scheduling on a single GPU."))
      .add(&UnbinnedHypotestToys::gpu_sample_toys,
           opt("gpu-sample-toys")
               .flag()
               .def("false")
               .help("(CUDA only, experimental) Sample toys on GPU instead of CPU. Requires `--gpu cuda`"));
}

}  // namespace qx::cli::grammar
