// Grammar of the binned test, toy, limit and scan commands.
#include "cli/commands/binned.hpp"
#include "cli/grammar/binned_records.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/support/count_caps.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

// Declares the command-line grammar of the binned workspace commands, one builder per command,
// each returning a CommandSpec. A builder starts from the command's record type, binds the handler
// with runs, states the policy (bundle, GPU, pool) and ties record members to options with add.
// Once the arguments are parsed, the bound run action receives the filled record, checks a GPU
// request and sizes the thread pool where record and policy call for it, and then calls the
// handler. Option types, defaults and requirements are set here, while the calculations stay in
// the handlers. The builders share no state and can be called in any order.
CommandSpec build_audit_command() {
  // Unlike hypotest, audit asks for neither a bundle nor a pool and has no --threads. To the
  // grammar the format is free text with "text" as its default: no list of accepted words is
  // declared here, so a new format needs handler work and a new help text, not a new parsing rule.
  return Cmd<Audit>("audit",
                    "Audit a workspace: counts of channels, bins, samples, modifiers and parameters, and compatibility "
                    "diagnostics")
      .runs<&commands::cmd_audit>()
      .add(&Audit::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf or simplified-likelihood JSON)"))
      .add(&Audit::format,
           opt("format").text().def("text").help("Output format: \"text\" (human-readable) or \"json\""))
      .add(&Audit::output, opt("output").short_name('o').path().help("Output file. Defaults to stdout"));
}

// mu is required and has no default, since the test answers a question about one stated value. The
// row itself only asks for a floating-point number; the limit mu >= 0 is stated in the help, not
// as a rule of the grammar. As an example of the reported ratio, clsb 0.03 and clb 0.60 give cls
// 0.05.
CommandSpec build_hypotest_command() {
  // The pool policy and --threads work as a pair: the run action sizes the pool only if the record
  // has a threads member and the policy is not None. With None the option would still parse but
  // size nothing. Without --output the result goes to standard output, and --json-metrics - sends
  // the metrics there too; more than one such output is refused, so metrics on standard output
  // need an --output file.
  return Cmd<Hypotest>("hypotest", "Asymptotic CLs hypotest (qtilde)",
                       "Asymptotic CLs hypotest (qtilde)\n\nTests one value mu >= 0 of the parameter of interest with "
                       "the asymptotic CLs method. The result's `q_mu` is the q-tilde statistic on the observed data "
                       "(the `q_mu_tilde` of `scan`): 2 (NLL(mu) - NLL(mu_hat)), measured from the fit at mu = 0 "
                       "where mu_hat < 0, and 0 where mu lies below mu_hat. `q_mu_a` is the same statistic on the "
                       "background-only Asimov data, and `cls` = `clsb` / `clb`.")
      .runs<&commands::cmd_hypotest>()
      .writes_bundle()
      .pool(PoolPolicy::Threads)
      .add(&Hypotest::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&Hypotest::mu, opt("mu")
                              .f64()
                              .required()
                              .known_elsewhere_as("test-poi")
                              .help("Tested POI value (mu)",
                                    "Tested POI value (mu).\n\nA value below 0 is refused: q-tilde tests an upper "
                                    "limit and is defined for mu >= 0."))
      .add(&Hypotest::expected_set, opt("expected-set").flag().help("Also return the expected CLs set (Brazil band)"))
      .add(&Hypotest::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&Hypotest::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&Hypotest::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// There is no --mu here because the tested hypothesis is fixed at mu = 0; other values belong to
// hypotest. The p-value and Z are one result on two scales: q0 = 9 gives Z = 3 and a one-sided p0
// of about 0.00135.
CommandSpec build_significance_command() {
  // One thread is the setting the help names for deterministic parity, so another default would
  // change what a run without --threads gives the user.
  return Cmd<Significance>("significance", "Discovery significance (p₀ and Z-value)",
                           "Discovery significance (p₀ and Z-value)\n\nTests the background-only hypothesis (μ=0) and "
                           "reports the observed discovery p-value (p₀) and significance (Z = Φ⁻¹(1−p₀) ≈ √q₀). "
                           "Comparable to TRExFitter `GetSignificance`.")
      .runs<&commands::cmd_significance>()
      .writes_bundle()
      .pool(PoolPolicy::Threads)
      .add(&Significance::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&Significance::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&Significance::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&Significance::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Only parameters without a constraint term reduce ndof. A constrained parameter brings its own
// term into the chi-square along with its freedom in the fit, so the two cancel in the count. With
// 10 main bins and 12 free parameters, 9 of them constrained, n_floating is 3 and ndof is 10 - 3 =
// 7.
CommandSpec build_goodness_of_fit_command() {
  return Cmd<GoodnessOfFit>("goodness-of-fit", "Goodness-of-fit test (saturated model)",
                            "Goodness-of-fit test (saturated model)\n\nFits the model, then computes χ² = -2 ln of "
                            "the best-fit likelihood over the saturated likelihood, constraint terms included: in the "
                            "saturated likelihood each main bin's Poisson term is at its observed count and each "
                            "constraint term at its auxiliary measurement.  ndof = main bins - free parameters "
                            "without a constraint term (the count written as n_floating).  Reports χ², ndof, and "
                            "p-value.  Comparable to TRExFitter saturated-model GoF.")
      .runs<&commands::cmd_goodness_of_fit>()
      .writes_bundle()
      .pool(PoolPolicy::Threads)
      .add(&GoodnessOfFit::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&GoodnessOfFit::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&GoodnessOfFit::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&GoodnessOfFit::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// The inputs are positional, and values(2, -1) sets a minimum of two with no upper bound, so a
// single file is a command-line error and the handler does not run. Their order matters with
// --prefix-channels, because the index comes from it: two files that both hold "SR" yield "ws0_SR"
// and "ws1_SR".
CommandSpec build_combine_command() {
  // Prefixing concerns channel names alone. Systematics are still matched by name across the
  // inputs, so the flag settles a channel clash without decorrelating them. It also renames
  // channels that did not clash, which matters to scripts that look channels up by name.
  return Cmd<Combine>(
             "combine", "Combine multiple pyhf JSON workspaces into a single workspace",
             "Combine multiple pyhf JSON workspaces into a single workspace\n\nMerges channels, observations, "
             "and measurement parameter configs. Systematics with the same name are automatically shared "
             "(correlated). A channel name found in more than one input is refused unless `--prefix-channels` is "
             "given, which prefixes every channel name with its workspace index. Comparable "
             "to TRExFitter `MultiFit` combination and `pyhf combine`.")
      .runs<&commands::cmd_combine>()
      .add(&Combine::inputs,
           Opt::positional("inputs").path().values(2, -1).help("Input workspace files (pyhf JSON), at least 2"))
      .add(&Combine::output, opt("output").short_name('o').path().help(
                                 "Output file for combined workspace (pyhf JSON). Defaults to stdout"))
      .add(&Combine::prefix_channels,
           opt("prefix-channels")
               .flag()
               .def("false")
               .help("Prefix channel names with workspace index to avoid conflicts (e.g. \"SR\" becomes \"ws0_SR\", "
                     "\"ws1_SR\"). If omitted, channel names must be unique across all inputs"));
}

// The toy count is per hypothesis, so the default of 1000 means 2000 toys in all, 1000
// background-only and 1000 signal-plus-background. The seed has a fixed default, so runs that
// leave it out start from the same one. Threads default to 0 (auto) here, whereas the asymptotic
// commands default to 1.
CommandSpec build_hypotest_toys_command() {
  // The --gpu value is plain text to the grammar. The run action passes it to refuse_gpu with the
  // Plain policy before it sizes the pool or calls the handler, so a refused device costs no work.
  // capped_help takes the same constant that names the cap, which keeps the number out of the help
  // literals; the row declares no maximum of its own.
  return Cmd<HypotestToys>("hypotest-toys", "Toy-based CLs hypotest (qtilde)")
      .runs<&commands::cmd_hypotest_toys>()
      .writes_bundle()
      .gpu(GpuPolicy::Plain)
      .pool(PoolPolicy::Threads)
      .add(&HypotestToys::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&HypotestToys::mu, opt("mu").f64().required().help("Tested POI value (mu)"))
      .add(&HypotestToys::n_toys, opt("n-toys").unsigned_().def("1000").help(
                                      "Toys per hypothesis (b-only and s+b)",
                                      support::capped_help("Toys per hypothesis (b-only and s+b)", support::kMaxToys)))
      .add(&HypotestToys::seed, opt("seed").u64().def("42").help("RNG seed", kEnsembleSeedHelp))
      .add(&HypotestToys::expected_set,
           opt("expected-set").flag().help("Also return the expected CLs set (Brazil band)"))
      .add(&HypotestToys::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&HypotestToys::threads,
           opt("threads").unsigned_().def("0").help("Threads (0 = auto). Use 1 for deterministic parity"))
      .add(&HypotestToys::gpu,
           opt("gpu").text().help(
               "Use GPU for batch toy fits. Values: \"cuda\" (NVIDIA, f64) or \"metal\" (Apple Silicon, f32)"));
}

// The command has two modes. Scan mode is chosen by giving --scan-start, --scan-stop and
// --scan-points, which therefore have no defaults: a default on one of them would blur the choice.
// Otherwise the limit is bisected between --lo and --hi. --hi also has no default, since leaving
// it out means the workspace's upper bound for the POI.
CommandSpec build_upper_limit_command() {
  // Each scan option requires the other two, so --scan-start 0 --scan-stop 5 without --scan-points
  // is a command-line error. requires_ takes the names with underscores ("scan_stop"), not the
  // spelling of the flag ("scan-stop"), so renaming an option means changing the lists of its
  // partners too. For scale, halving a bracket of width 10 gets below 0.0001 after 17 steps, well
  // inside the default of 80.
  return Cmd<UpperLimit>("upper-limit", "Observed CLs upper limit via bisection (asymptotics, qtilde)")
      .runs<&commands::cmd_upper_limit>()
      .writes_bundle()
      .pool(PoolPolicy::Threads)
      .add(&UpperLimit::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&UpperLimit::alpha, opt("alpha").f64().def("0.05").help("Target CLs level (alpha), typically 0.05"))
      .add(&UpperLimit::expected,
           opt("expected")
               .flag()
               .help("Also compute expected (Brazil band) limits",
                     "Also compute expected (Brazil band) limits.\n\nIn scan-mode this is always available; in "
                     "bisection-mode this enables root-finding for the 5 expected curves."))
      .add(&UpperLimit::scan_start,
           opt("scan-start")
               .f64()
               .requires_({"scan_stop", "scan_points"})
               .help("Use scan mode: scan start (mu). Requires `--scan-stop` and `--scan-points`"))
      .add(&UpperLimit::scan_stop,
           opt("scan-stop")
               .f64()
               .requires_({"scan_start", "scan_points"})
               .help("Use scan mode: scan stop (mu). Requires `--scan-start` and `--scan-points`"))
      .add(&UpperLimit::scan_points,
           opt("scan-points")
               .unsigned_()
               .requires_({"scan_start", "scan_stop"})
               .help("Use scan mode: number of scan points (inclusive). Requires `--scan-start` and `--scan-stop`",
                     support::capped_help(
                         "Use scan mode: number of scan points (inclusive). Requires `--scan-start` and `--scan-stop`",
                         support::kMaxGridPoints)))
      .add(&UpperLimit::lo, opt("lo").f64().def("0.0").help("Lower bracket (mu)"))
      .add(&UpperLimit::hi,
           opt("hi").f64().help("Upper bracket (mu). If omitted, uses POI upper bound from the workspace"))
      .add(&UpperLimit::rtol, opt("rtol").f64().def("0.0001").help("Relative tolerance for bisection"))
      .add(&UpperLimit::max_iter, opt("max-iter").unsigned_().def("80").help("Max bisection iterations"))
      .add(&UpperLimit::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&UpperLimit::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&UpperLimit::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

// Here --scan-start and --scan-stop only set the first bracket of each search, so unlike in
// upper-limit they have defaults, do not select a mode and do not require each other. By the
// widening rule in the help, an upper end of 5 goes to 10 and then 20 while CLs is still above
// alpha, but not past the POI's upper bound. --scan-points is still declared so that older command
// lines keep parsing.
CommandSpec build_mass_scan_command() {
  // --labels can be repeated and is also split at commas, so "--labels 200,300 --labels 400" gives
  // three labels. They are matched to files by position in natural order, where m200.json comes
  // before m1000.json; a list written in plain alphabetical order would label the wrong points.
  return Cmd<MassScan>("mass-scan",
                       "Mass scan: run asymptotic CLs upper limits across multiple workspaces (Type B Brazil Band)",
                       "Mass scan: run asymptotic CLs upper limits across multiple workspaces (Type B Brazil "
                       "Band)\n\nReads a directory of workspace JSON files (one per mass/signal hypothesis), computes "
                       "95% CL upper limits for each, and outputs a JSON array with observed and expected (±1σ/±2σ) "
                       "limits — the data for an ATLAS/CMS-style exclusion plot (μ_up vs mass).\n\nEach limit is "
                       "found as `upper-limit --expected` finds it: bracketed from [--scan-start, --scan-stop] "
                       "(widened up to the POI's upper bound) and solved to --rtol, not read off a grid.")
      .runs<&commands::cmd_mass_scan>()
      .writes_bundle()
      .pool(PoolPolicy::Threads)
      .add(&MassScan::workspaces_dir, opt("workspaces-dir")
                                          .path()
                                          .required()
                                          .help("Directory containing workspace JSON files (one per mass point)",
                                                "Directory containing workspace JSON files (one per mass "
                                                "point).\n\nFiles are taken in natural order: numbers in the names "
                                                "compare by value (`m200.json` before `m1000.json`)."))
      .add(&MassScan::alpha, opt("alpha").f64().def("0.05").help("Target CLs level (alpha), typically 0.05"))
      .add(&MassScan::scan_start,
           opt("scan-start").f64().def("0.0").help("Lower end of the first bracket of each limit search (mu)"))
      .add(&MassScan::scan_stop,
           opt("scan-stop")
               .f64()
               .def("5.0")
               .help("Upper end of the first bracket of each limit search (mu)",
                     "Upper end of the first bracket of each limit search (mu).\n\nWidened by doubling, up to the "
                     "POI's upper bound, while CLs is still above alpha there."))
      .add(&MassScan::scan_points,
           opt("scan-points")
               .unsigned_()
               .help("Without effect: kept for older scripts (limits are solved to --rtol, not read off a grid)"))
      .add(&MassScan::labels, opt("labels").text().repeatable().delimiter(',').help(
                                  "Optional labels for each mass point (comma-separated, same order as files)",
                                  "Optional labels for each mass point (comma-separated, same order as files).\n\nOne "
                                  "label per file. If omitted, filenames (without extension) are used as labels."))
      .add(&MassScan::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&MassScan::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking"))
      .add(&MassScan::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"))
      .add(&MassScan::rtol, opt("rtol").f64().def("0.0001").help("Relative tolerance of each limit search"))
      .add(&MassScan::max_iter, opt("max-iter").unsigned_().def("80").help("Max iterations of each limit search"));
}

// The number of points counts both ends, so the defaults 0 to 5 with 21 points give 20 intervals
// and a step of 0.25; 20 points would give the uneven step 5/19. The three grid options have
// defaults and no requires_ between them, so one can be changed alone: --stop 10 keeps 21 points
// and doubles the step to 0.5.
CommandSpec build_scan_command() {
  // --gpu and --threads can be given together: the run action checks the device first and sizes
  // the pool only if it was not refused.
  return Cmd<Scan>("scan", "Profile likelihood scan over POI values (q_mu)")
      .runs<&commands::cmd_scan>()
      .writes_bundle()
      .gpu(GpuPolicy::Plain)
      .pool(PoolPolicy::Threads)
      .add(&Scan::input,
           opt("input").short_name('i').path().required().help("Input workspace (pyhf/HS3/simplified-likelihood JSON)"))
      .add(&Scan::start, opt("start").f64().def("0.0").help("Scan start (mu)"))
      .add(&Scan::stop, opt("stop").f64().def("5.0").help("Scan stop (mu)"))
      .add(&Scan::points, opt("points").unsigned_().def("21").help(
                              "Number of points (inclusive)",
                              support::capped_help("Number of points (inclusive)", support::kMaxGridPoints)))
      .add(&Scan::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"))
      .add(&Scan::json_metrics,
           opt("json-metrics")
               .path()
               .help("Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment tracking",
                     "Also write a standardized metrics JSON (schema `tarvelin_metrics_v0`) for experiment "
                     "tracking.\n\nPass `-` to write to stdout."))
      .add(&Scan::threads,
           opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"))
      .add(&Scan::gpu,
           opt("gpu").text().help(
               "Use GPU for NLL+gradient. Values: \"cuda\" (NVIDIA, f64) or \"metal\" (Apple Silicon, f32)"));
}

}  // namespace qx::cli::grammar
