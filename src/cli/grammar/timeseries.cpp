// Grammar of the `timeseries` group: its nine subcommands in their order,
// every option with its default and help text. Options are long only.
#include <string>
#include <string_view>

#include "cli/commands/timeseries.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/timeseries_records.hpp"
#include "cli/support/count_caps.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// Help text of the input option on the seven Kalman commands; the two volatility commands use the
// constant below it, because their JSON input is described in another tutorial.
constexpr const char* kInputKalman = "Input JSON file (see docs/tutorials/phase-8-timeseries.md)";
constexpr const char* kInputVolatility = "Input JSON file (see docs/tutorials/phase-12-volatility.md)";
constexpr const char* kTimeseriesOutput = "Output file for results (pretty JSON). Defaults to stdout";
// Shared by garch11-fit and sv-logchi2-fit. The EM commands have their own wording, since their
// cap counts EM iterations and not optimizer steps.
constexpr const char* kOptimizerIterations = "Max optimizer iterations";
// Goes with the volatility fits only. Their tol is compared with a gradient norm, while the tol of
// the EM commands is a relative gain in log-likelihood, so the two texts must not be merged even
// though both default to 1e-6.
constexpr const char* kOptimizerTolerance = "Convergence tolerance (gradient norm)";
// Serves as the short help and as the first sentence of the long help. It has no final full stop
// because step_cap_help adds one.
constexpr const char* kForecastSteps = "Number of forecast steps (>0). If 0, omit forecast";

// The long help of a step option: its text and its cap, which depends on the
// size of the model.
std::string step_cap_help(std::string_view text, std::string_view per_step) {
  // The chain starts from a std::string so that each + appends to it; two character pointers could
  // not be added. The number is read from the cap constant, so the help follows when the cap is
  // changed. Only the cost per step is free text, and it has to be kept in line with the command
  // by hand.
  return std::string(text) + ".\n\nCapped by memory: at most " + std::to_string(support::kMaxStepValues) +
         " values in all, " + std::string(per_step) + " per step.";
}
// With n = 2 states and m = 1 observation this is 2 + 4 + 3 + 1 = 10 values for each forecast
// step, so the longest forecast allowed is a tenth of the cap. The square terms make the limit
// fall quickly as the model grows.
constexpr const char* kForecastPerStep = "n + n^2 + 3m + m^2 (n states, m observations)";

// The paragraph of an option capped by the work of the run as well.
std::string work_cap_paragraph(std::string_view per) {
  // Starts with a blank line because it is always appended to a finished sentence: after
  // step_cap_help for the step options, and after the iteration text for max-iter. The caller's
  // text completes the sentence, so it must read well after "operations in all, " and carry no
  // full stop.
  return "\n\nCapped by work: at most " + std::to_string(support::kMaxStepOperations) + " operations in all, " +
         std::string(per) + ".";
}
// For n = 2 and m = 1 the cost is 3^3 = 27 operations a step. The observations already in the
// series count too, so a long series leaves less room for forecast steps under the same cap.
constexpr const char* kStepWork = "(n + m)^3 per step, and as much per observation for each pass over the series";
// Kept as a constant because max-iter uses it twice, as the short help and, with a full stop
// added, as the opening of the long help.
constexpr const char* kEmIterations = "Max EM iterations";

// The input and the EM settings shared by kalman-em, kalman-fit and kalman-viz.
template <class R>
Cmd<R> with_em_options(Cmd<R> c) {
  // Works for any record that has these eight fields under these names; one that lacks a field
  // fails to compile at its &R:: pointer. The command is taken by value and handed back, so a
  // caller can set the handler before the call and chain its own options after it. Q and R are on
  // by default and are boolean options with a default, while F and H are off and are plain flags.
  // As a measure of the work cap, n = 2 and m = 1 cost 3 * 27 = 81 operations per observation in
  // each iteration.
  return std::move(c)
      .add(&R::input, opt("input").path().required().help(kInputKalman))
      .add(&R::max_iter,
           opt("max-iter")
               .unsigned_()
               .def("50")
               .help(kEmIterations, std::string(kEmIterations) + "." +
                                        work_cap_paragraph("3 (n + m)^3 per observation an iteration, and "
                                                           "as much for each further pass over the series")))
      .add(&R::tol, opt("tol").f64().def("1e-6").help("Relative tolerance on log-likelihood improvement"))
      .add(&R::estimate_q, opt("estimate-q").boolean().def("true").help("Update Q"))
      .add(&R::estimate_r, opt("estimate-r").boolean().def("true").help("Update R"))
      .add(&R::estimate_f, opt("estimate-f").flag().help("Update F (currently only supports 1D: n_state=1, n_obs=1)"))
      .add(&R::estimate_h, opt("estimate-h").flag().help("Update H (currently only supports 1D: n_state=1, n_obs=1)"))
      .add(&R::min_diag, opt("min-diag")
                             .f64()
                             .def("1e-12")
                             .help("Minimum diagonal value applied to Q/R, in units of the data's variance scale"));
}

}  // namespace

// Takes the group by value, appends to whatever subcommands it already holds and hands it back.
// The order of the push_back calls is the order of the subcommands. Name, about text and group
// mark are left to the caller, `delegated` in tree.cpp. Each option is tied to its record field by
// a member pointer, so renaming a field breaks the build here and not the parsing at run time.
CommandSpec build_timeseries_commands(CommandSpec group) {
  group.subcommands.push_back(
      Cmd<TimeseriesKalmanFilter>("kalman-filter", "Kalman filter (linear-Gaussian SSM)")
          .runs<&commands::cmd_timeseries_kalman_filter>()
          .writes_bundle()
          .add(&TimeseriesKalmanFilter::input, opt("input").path().required().help(kInputKalman))
          .add(&TimeseriesKalmanFilter::output, opt("output").path().help(kTimeseriesOutput)));
  // Takes the same two options as kalman-filter but needs a record and a handler of its own, since
  // the record type is what ties a command to its handler.
  group.subcommands.push_back(
      Cmd<TimeseriesKalmanSmooth>("kalman-smooth", "RTS smoother (runs filter + smoother)")
          .runs<&commands::cmd_timeseries_kalman_smooth>()
          .writes_bundle()
          .add(&TimeseriesKalmanSmooth::input, opt("input").path().required().help(kInputKalman))
          .add(&TimeseriesKalmanSmooth::output, opt("output").path().help(kTimeseriesOutput)));
  // The handler and the bundle setting are applied before with_em_options, and output is added
  // after it. That keeps output as the last option, matching its place at the end of the record.
  group.subcommands.push_back(
      with_em_options(Cmd<TimeseriesKalmanEm>("kalman-em", "Fit Q/R with EM (holds F/H/m0/P0 fixed)")
                          .runs<&commands::cmd_timeseries_kalman_em>()
                          .writes_bundle())
          .add(&TimeseriesKalmanEm::output, opt("output").path().help(kTimeseriesOutput)));
  // A forecast is off by default, as 0 steps means none. Its long help joins both caps, because
  // each step costs memory for the stored values as well as the matrix work; whichever cap is
  // reached first sets the limit.
  group.subcommands.push_back(
      with_em_options(
          Cmd<TimeseriesKalmanFit>("kalman-fit", "Fit with EM, then run RTS smoother (and optional forecast)")
              .runs<&commands::cmd_timeseries_kalman_fit>()
              .writes_bundle())
          .add(&TimeseriesKalmanFit::forecast_steps,
               opt("forecast-steps")
                   .unsigned_()
                   .def("0")
                   .help(kForecastSteps,
                         step_cap_help(kForecastSteps, kForecastPerStep) + work_cap_paragraph(kStepWork)))
          .add(&TimeseriesKalmanFit::no_smooth,
               opt("no-smooth").flag().help("Skip running RTS smoother (only returns fitted model + EM trace)"))
          .add(&TimeseriesKalmanFit::output, opt("output").path().help(kTimeseriesOutput)));
  // The second text is the long help and repeats the short one as its first line, so the two must
  // be changed together. level is the mass inside the band: 0.95 leaves 2.5% in each tail.
  // kalman-forecast takes the opposite measure, alpha, where 0.05 describes the same band.
  group.subcommands.push_back(
      with_em_options(
          Cmd<TimeseriesKalmanViz>(
              "kalman-viz", "Plot-friendly artifact for smoothed states/observations (+ optional forecast bands)",
              "Plot-friendly artifact for smoothed states/observations (+ optional forecast bands)\n\nRuns EM, then "
              "Kalman smooth, and computes marginal normal bands using `--level`.")
              .runs<&commands::cmd_timeseries_kalman_viz>()
              .writes_bundle())
          .add(&TimeseriesKalmanViz::level, opt("level").f64().def("0.95").help(
                                                "Two-sided central credible level for normal bands (e.g. 0.95 -> 95%)"))
          .add(&TimeseriesKalmanViz::forecast_steps,
               opt("forecast-steps")
                   .unsigned_()
                   .def("0")
                   .help(kForecastSteps,
                         step_cap_help(kForecastSteps, kForecastPerStep) + work_cap_paragraph(kStepWork)))
          .add(&TimeseriesKalmanViz::output, opt("output").path().help(kTimeseriesOutput)));
  // steps defaults to 1 and not to 0, since forecasting is the whole purpose of this command.
  // alpha has no default, so leaving it out stays distinct from every number a user could type,
  // and the record holds it as an optional.
  group.subcommands.push_back(
      Cmd<TimeseriesKalmanForecast>("kalman-forecast", "Forecast K steps ahead after filtering the provided `ys`")
          .runs<&commands::cmd_timeseries_kalman_forecast>()
          .writes_bundle()
          .add(&TimeseriesKalmanForecast::input, opt("input").path().required().help(kInputKalman))
          .add(&TimeseriesKalmanForecast::steps,
               opt("steps").unsigned_().def("1").help(
                   "Number of forecast steps (>0)",
                   step_cap_help("Number of forecast steps (>0)", kForecastPerStep) + work_cap_paragraph(kStepWork)))
          .add(&TimeseriesKalmanForecast::alpha,
               opt("alpha").f64().help("Optional two-sided alpha for marginal normal prediction intervals",
                                       "Optional two-sided alpha for marginal normal prediction intervals.\n\n"
                                       "Example: `--alpha 0.05` computes 95% intervals per observation dimension."))
          .add(&TimeseriesKalmanForecast::output, opt("output").path().help(kTimeseriesOutput)));
  // t-max is required because no length could be guessed for the series. Each step stores one
  // state vector and one observation vector, so a model with 2 states and 1 observation uses 3
  // values a step, far fewer than a forecast step of the same model. The fixed default seed makes
  // runs without --seed repeat one another.
  group.subcommands.push_back(
      Cmd<TimeseriesKalmanSimulate>("kalman-simulate", "Simulate (xs, ys) from the model in the input JSON")
          .runs<&commands::cmd_timeseries_kalman_simulate>()
          .writes_bundle()
          .add(&TimeseriesKalmanSimulate::input, opt("input").path().required().help(kInputKalman))
          .add(&TimeseriesKalmanSimulate::t_max,
               opt("t-max").unsigned_().required().help(
                   "Number of timesteps (>0)", step_cap_help("Number of timesteps (>0)", "states + observations")))
          .add(&TimeseriesKalmanSimulate::seed, opt("seed").u64().def("42").help("RNG seed"))
          .add(&TimeseriesKalmanSimulate::output, opt("output").path().help(kTimeseriesOutput)));
  // alpha-beta-max stays below 1 because a GARCH(1,1) process has a finite long-run variance only
  // while alpha + beta < 1. With the default of 0.999, alpha = 0.1 and beta = 0.85 are allowed
  // (sum 0.95), and alpha = 0.1 with beta = 0.9 is not. min-var puts a floor under the conditional
  // variance, which the Gaussian likelihood divides by and takes the log of.
  group.subcommands.push_back(
      Cmd<TimeseriesGarch11Fit>("garch11-fit", "Fit a Gaussian GARCH(1,1) volatility model by MLE")
          .runs<&commands::cmd_timeseries_garch11_fit>()
          .writes_bundle()
          .add(&TimeseriesGarch11Fit::input, opt("input").path().required().help(kInputVolatility))
          .add(&TimeseriesGarch11Fit::max_iter, opt("max-iter").u64().def("1000").help(kOptimizerIterations))
          .add(&TimeseriesGarch11Fit::tol, opt("tol").f64().def("1e-6").help(kOptimizerTolerance))
          .add(&TimeseriesGarch11Fit::alpha_beta_max,
               opt("alpha-beta-max").f64().def("0.999").help("Enforce alpha+beta < alpha_beta_max"))
          .add(&TimeseriesGarch11Fit::min_var,
               opt("min-var").f64().def("1e-18").help("Minimum conditional variance clamp"))
          .add(&TimeseriesGarch11Fit::output, opt("output").path().help(kTimeseriesOutput)));
  // The model works on log(y^2), which is minus infinity for a return of exactly 0. log-eps keeps
  // it finite: with the default 1e-12 a zero return gives about -27.6. A larger value pulls such
  // points closer to the rest but also shifts small returns that are not zero.
  group.subcommands.push_back(
      Cmd<TimeseriesSvLogchi2Fit>("sv-logchi2-fit",
                                  "Fit an approximate stochastic volatility model (log-chi2 + Kalman MLE)")
          .runs<&commands::cmd_timeseries_sv_logchi2_fit>()
          .writes_bundle()
          .add(&TimeseriesSvLogchi2Fit::input, opt("input").path().required().help(kInputVolatility))
          .add(&TimeseriesSvLogchi2Fit::max_iter, opt("max-iter").u64().def("1000").help(kOptimizerIterations))
          .add(&TimeseriesSvLogchi2Fit::tol, opt("tol").f64().def("1e-6").help(kOptimizerTolerance))
          .add(&TimeseriesSvLogchi2Fit::log_eps,
               opt("log-eps").f64().def("1e-12").help("epsilon added inside log(y^2 + eps)"))
          .add(&TimeseriesSvLogchi2Fit::output, opt("output").path().help(kTimeseriesOutput)));
  // The parameter is a local object of this function, so the return moves it and the subcommand
  // list is not copied.
  return group;
}

}  // namespace qx::cli::grammar
