// Handlers of the `timeseries` group. Each loads its input, calls the
// time-series library, hands the result to its document writer
// (cli/documents/timeseries_results.hpp), writes the text to --output or
// standard output and, with --bundle, records the run. An engine failure is
// reported as "<operation> failed: <error>"; nothing is written before the
// document is complete.
#include "cli/commands/timeseries.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/timeseries_budget.hpp"
#include "cli/commands/timeseries_input.hpp"
#include "cli/documents/timeseries_results.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/value_builders.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "timeseries/bands.hpp"
#include "timeseries/em.hpp"
#include "timeseries/forecast.hpp"
#include "timeseries/garch.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/kalman_workflow.hpp"
#include "timeseries/rts_smoother.hpp"
#include "timeseries/simulate.hpp"
#include "timeseries/stochastic_volatility.hpp"

namespace qx::cli::commands {

namespace {

namespace ts = timeseries;
using core::json::f64_value;
using core::json::Value;

// Runs the Kalman, GARCH and stochastic volatility commands as straight pipelines in which the
// first failing step ends the command with its error chain. The Kalman handlers parse a model with
// its observations into a KalmanInput and pass a budget check before filtering, fitting or
// simulating, so an oversized request is refused before the costly work begins. The two volatility
// handlers read a series of returns instead and have no budget check. Shared helpers shape the
// errors, build the EM settings and close each run through finish. A fit that stops short of
// convergence still succeeds, with a warning beside its result.
std::unexpected<core::ErrorChain> engine_failure(std::string_view operation, const core::CoreError& e) {
  return std::unexpected(core::ErrorChain(std::string(operation) + " failed: " + e.to_string()));
}

// A step's failure as "<step> failed: <error>"; a band's own message as it is.
std::unexpected<core::ErrorChain> workflow_failure(const ts::KalmanStepError& e) {
  if (e.step.empty()) return support::cmd_fail(e.error.payload_text());
  return engine_failure(e.step, e.error);
}

// Holds the settings common to the EM commands; kalman-fit and kalman-viz add their own keys to
// the returned object before it goes to the bundle.
Value em_options_args(std::uint64_t max_iter, double tol) {
  Value args = Value::object();
  args["max_iter"] = max_iter;
  args["tol"] = f64_value(tol);
  return args;
}

// The four flags are adjacent bools in the order q, r, f, h, so a call with two of them swapped
// still compiles and estimates the wrong matrices.
ts::KalmanEmConfig em_config(std::uint64_t max_iter, double tol, bool q, bool r, bool f, bool h, double min_diag) {
  ts::KalmanEmConfig c;
  c.max_iter = max_iter;
  c.tol = tol;
  c.estimate_q = q;
  c.estimate_r = r;
  c.estimate_f = f;
  c.estimate_h = h;
  c.min_diag = min_diag;
  return c;
}

// The document, then the bundle.
HandlerResult finish(const std::optional<std::filesystem::path>& output, const BundleDir& bundle,
                     std::string_view command_id, const Value& args, const std::filesystem::path& input,
                     const std::string& doc) {
  // The bundle is attempted only once the result is out, and it receives the same text, so the two
  // cannot differ.
  if (auto ok = support::write_result_text(output, doc); !ok) return ok;
  return support::write_bundle_text(bundle, command_id, args, input, doc);
}

// A result that says "converged": false is written as it is, with a warning.
void warn_unconverged(std::string_view command, bool converged, std::string_view detail) {
  if (converged) return;
  core::log::warn("qx_cli::timeseries", std::string(command) + ": the fit did not converge" +
                                            (detail.empty() ? std::string() : " (" + std::string(detail) + ")") +
                                            "; the result says converged: false");
}

// The values are matched by position, so this line depends on the order of the fields in
// OptimizerConfig.
inference::OptimizerConfig volatility_optimizer(std::uint64_t max_iter, double tol) {
  return inference::OptimizerConfig{max_iter, tol, 0, false};
}

// Builds names for the state components from the model form, in state order: the level, then the
// slope if there is one, then the seasonal terms. The list is used only if its length fits the
// model.
std::vector<std::string> form_state_labels(const KalmanInput& in) {
  std::vector<std::string> labels;
  auto seasonal = [&](const char* stem, std::uint64_t period) {
    // Counts from 1 to period - 1, since a seasonal component of period s takes s - 1 states:
    // period 4 gives season1, season2 and season3, and a period of 0 or 1 adds none.
    for (std::uint64_t i = 1; i < period; ++i) labels.push_back(stem + std::to_string(i));
  };
  switch (in.form) {
    // An explicit model has no known meaning for its states, so the list stays empty and the size
    // test at the end picks the generic labels.
    case KalmanModelForm::Explicit:
      break;
    case KalmanModelForm::LocalLevel:
      labels = {"level"};
      break;
    case KalmanModelForm::LocalLinearTrend:
      labels = {"level", "slope"};
      break;
    case KalmanModelForm::Ar1:
      labels = {"x"};
      break;
    case KalmanModelForm::Arma11:
      labels = {"x", "eps"};
      break;
    case KalmanModelForm::LocalLevelSeasonal:
      labels = {"level"};
      seasonal("season", in.period);
      break;
    case KalmanModelForm::LocalLinearTrendSeasonal:
      labels = {"level", "slope"};
      seasonal("season", in.period);
      break;
    case KalmanModelForm::LocalLevelWeekly:
      labels = {"level"};
      // The weekly forms have a fixed period of 7 and ignore in.period, giving weekly1 to weekly6;
      // with the level that makes 7 labels.
      seasonal("weekly", 7);
      break;
    case KalmanModelForm::LocalLinearTrendWeekly:
      labels = {"level", "slope"};
      seasonal("weekly", 7);
      break;
  }
  // Guards the pairing of labels and states: if the counts differ, generic labels for the actual
  // state count replace the whole list. A level with period 4 passes only when the model has 1 + 3
  // = 4 states.
  if (labels.size() != in.model.n_state()) return support::state_labels(in.model.n_state());
  return labels;
}

}  // namespace

HandlerResult cmd_timeseries_kalman_filter(const args::TimeseriesKalmanFilter& options, const BundleDir& bundle) {
  auto in = kalman_model_from_input(options.input);
  if (!in) return std::unexpected(in.error());
  // One filter pass costs the number of rows times (n + m)^3, with at least 64 per row. For 2
  // states and 1 observed series, 27 is raised to 64, so 1000 rows count as 64000 operations.
  if (auto ok = check_kalman_budget(*in, KalmanWork::passes_only(1)); !ok) return ok;
  auto f = ts::kalman_filter(in->model, in->rows);
  if (!f) return engine_failure("kalman_filter", f.error());
  return finish(options.output, bundle, "timeseries_kalman_filter", Value::object(), options.input,
                documents::kalman_filter_json(*f));
}

HandlerResult cmd_timeseries_kalman_smooth(const args::TimeseriesKalmanSmooth& options, const BundleDir& bundle) {
  auto in = kalman_model_from_input(options.input);
  if (!in) return std::unexpected(in.error());
  // Two passes are charged, one for the filter and one for the smoother, which works on the
  // filter's output and so has to run second.
  if (auto ok = check_kalman_budget(*in, KalmanWork::passes_only(2)); !ok) return ok;
  auto f = ts::kalman_filter(in->model, in->rows);
  if (!f) return engine_failure("kalman_filter", f.error());
  auto s = ts::rts_smooth(in->model, *f);
  if (!s) return engine_failure("rts_smoother", s.error());
  return finish(options.output, bundle, "timeseries_kalman_smooth", Value::object(), options.input,
                documents::kalman_smooth_json(*f, *s));
}

HandlerResult cmd_timeseries_kalman_em(const args::TimeseriesKalmanEm& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  // EM is charged three passes per iteration plus one more, so max_iter = 50 counts as 151 passes
  // over the rows. The check uses the limit asked for, since the number of iterations actually
  // needed is not known yet.
  if (auto ok = check_kalman_budget(*in, KalmanWork::em(o.max_iter)); !ok) return ok;
  auto em =
      ts::kalman_em(in->model, in->rows,
                    em_config(o.max_iter, o.tol, o.estimate_q, o.estimate_r, o.estimate_f, o.estimate_h, o.min_diag));
  if (!em) return engine_failure("kalman_em", em.error());
  // Stopping without convergence is not an error: the estimates reached so far are still written,
  // and the handler succeeds.
  warn_unconverged("kalman-em", em->converged, "EM stopped after " + std::to_string(em->n_iter) + " iterations");
  return finish(o.output, bundle, "timeseries_kalman_em", em_options_args(o.max_iter, o.tol), o.input,
                documents::kalman_em_json(*em));
}

HandlerResult cmd_timeseries_kalman_fit(const args::TimeseriesKalmanFit& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  // Bounds the size of the forecast in the output, apart from the operations checked below. With 2
  // states and 1 observed series, a step holds 2 + 4 + 3 + 1 = 10 values.
  if (auto ok = check_step_budget("--forecast-steps", o.forecast_steps, forecast_values(in->model)); !ok) return ok;
  // The smoothing is a filter and a smoother pass; a forecast without it
  // filters once.
  const std::uint64_t passes = !o.no_smooth ? 2 : (o.forecast_steps > 0 ? 1 : 0);
  // The passes after EM are added to its own: 50 iterations with smoothing count as 151 + 2 = 153
  // passes, and each forecast step adds the cost of one more row.
  if (auto ok = check_kalman_budget(*in, KalmanWork::em(o.max_iter, passes, o.forecast_steps, "--forecast-steps")); !ok)
    return ok;
  ts::KalmanFitOptions options;
  options.em = em_config(o.max_iter, o.tol, o.estimate_q, o.estimate_r, o.estimate_f, o.estimate_h, o.min_diag);
  options.smooth = !o.no_smooth;
  options.forecast_steps = o.forecast_steps;
  auto fit = ts::kalman_fit_workflow(in->model, in->rows, options);
  // The workflow has several steps, so the error carries the name of the one that failed instead
  // of a name fixed here.
  if (!fit) return workflow_failure(fit.error());
  warn_unconverged("kalman-fit", fit->em.converged,
                   "EM stopped after " + std::to_string(fit->em.n_iter) + " iterations");
  Value args = em_options_args(o.max_iter, o.tol);
  args["forecast_steps"] = o.forecast_steps;
  args["no_smooth"] = o.no_smooth;
  return finish(o.output, bundle, "timeseries_kalman_fit", args, o.input, documents::kalman_fit_json(*fit));
}

HandlerResult cmd_timeseries_kalman_viz(const args::TimeseriesKalmanViz& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  if (in->rows.empty()) return support::cmd_fail("ys must be non-empty");
  if (auto ok = check_step_budget("--forecast-steps", o.forecast_steps, forecast_values(in->model)); !ok) return ok;
  // Written as a negated range so that NaN, which fails both comparisons, is refused along with 0
  // and 1.
  if (!(o.level > 0.0 && o.level < 1.0)) return support::cmd_fail("level must be finite and in (0, 1)");
  const double alpha = 1.0 - o.level;
  const double z = ts::upper_normal_quantile(alpha);
  // A level inside the range can still be too small to use: for 1e-17, 1.0 - level rounds to 1.0.
  // The score is therefore tested itself before any bands are built from it.
  if (!(std::isfinite(z) && z > 0.0)) {
    return support::cmd_fail("failed to compute z-score for level=" + core::format_shortest(o.level));
  }
  // This command has no switch to leave out smoothing, so two passes are charged on top of EM
  // whatever the options say.
  if (auto ok = check_kalman_budget(*in, KalmanWork::em(o.max_iter, 2, o.forecast_steps, "--forecast-steps")); !ok)
    return ok;
  auto bands = ts::kalman_band_workflow(
      in->model, in->rows,
      em_config(o.max_iter, o.tol, o.estimate_q, o.estimate_r, o.estimate_f, o.estimate_h, o.min_diag), z,
      o.forecast_steps);
  if (!bands) return workflow_failure(bands.error());
  documents::KalmanVizRecord record;
  record.alpha = alpha;
  record.level = o.level;
  record.z = z;
  record.obs_labels = support::observation_labels(bands->em.model.n_obs());
  // Takes the parsed input, not the fitted model, because the form and the period that decide the
  // names are kept there.
  record.state_labels = form_state_labels(*in);
  record.ys = in->raw_ys;
  record.forecast_steps = o.forecast_steps;
  Value args = em_options_args(o.max_iter, o.tol);
  args["forecast_steps"] = o.forecast_steps;
  args["level"] = f64_value(o.level);
  return finish(o.output, bundle, "timeseries_kalman_viz", args, o.input, documents::kalman_viz_json(*bands, record));
}

HandlerResult cmd_timeseries_kalman_forecast(const args::TimeseriesKalmanForecast& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  if (auto ok = check_step_budget("--steps", o.steps, forecast_values(in->model)); !ok) return ok;
  // The forecast starts from a single filter pass, and each step ahead is charged like one more
  // row: 200 rows and 50 steps count as 250 rows.
  if (auto ok = check_kalman_budget(*in, KalmanWork::passes_only(1, o.steps, "--steps")); !ok) return ok;
  auto f = ts::kalman_filter(in->model, in->rows);
  if (!f) return engine_failure("kalman_filter", f.error());
  auto fc = ts::kalman_forecast(in->model, *f, o.steps);
  if (!fc) return engine_failure("kalman_forecast", fc.error());
  // Stays empty without --alpha; the document writer is then handed the forecast with no
  // intervals, and the bundle gets an empty value for alpha.
  std::optional<ts::KalmanForecastIntervals> intervals;
  if (o.alpha) {
    auto iv = ts::kalman_forecast_intervals(*fc, *o.alpha);
    if (!iv) return engine_failure("kalman_forecast_intervals", iv.error());
    intervals = std::move(*iv);
  }
  Value args = Value::object();
  args["alpha"] = o.alpha ? f64_value(*o.alpha) : Value();
  args["steps"] = o.steps;
  return finish(o.output, bundle, "timeseries_kalman_forecast", args, o.input,
                documents::kalman_forecast_json(*fc, intervals));
}

HandlerResult cmd_timeseries_kalman_simulate(const args::TimeseriesKalmanSimulate& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  // Only the number of simulated values is limited, as the observations in the input are not
  // filtered here. A step yields one value per state and per observed series, so 2 states and 1
  // series give 3.
  if (auto ok = check_step_budget("--t-max", o.t_max, simulated_values(in->model)); !ok) return ok;
  auto sim = ts::kalman_simulate(in->model, o.t_max, o.seed);
  if (!sim) return engine_failure("kalman_simulate", sim.error());
  Value args = Value::object();
  // Seed and length are both recorded, since the simulated path depends on them as well as on the
  // model.
  args["seed"] = o.seed;
  args["t_max"] = o.t_max;
  return finish(o.output, bundle, "timeseries_kalman_simulate", args, o.input, documents::kalman_simulation_json(*sim));
}

HandlerResult cmd_timeseries_garch11_fit(const args::TimeseriesGarch11Fit& o, const BundleDir& bundle) {
  auto y = read_returns_input(o.input);
  if (!y) return std::unexpected(y.error());
  ts::Garch11Config config;
  config.optimizer = volatility_optimizer(o.max_iter, o.tol);
  config.alpha_beta_max = o.alpha_beta_max;
  config.min_var = o.min_var;
  auto fit = ts::garch11_fit(*y, config);
  if (!fit) return engine_failure("garch11_fit", fit.error());
  // The optimizer's own message becomes the detail of the warning; if it is empty, the parentheses
  // are left out.
  warn_unconverged("garch11-fit", fit->optimization.converged, fit->optimization.message);
  Value args = Value::object();
  args["alpha_beta_max"] = f64_value(o.alpha_beta_max);
  args["max_iter"] = o.max_iter;
  args["tol"] = f64_value(o.tol);
  return finish(o.output, bundle, "timeseries_garch11_fit", args, o.input, documents::garch11_fit_json(*fit));
}

// Follows the same course as the GARCH handler, with log_eps as its own setting; the fit and the
// bundle's arguments take it from the same option.
HandlerResult cmd_timeseries_sv_logchi2_fit(const args::TimeseriesSvLogchi2Fit& o, const BundleDir& bundle) {
  auto y = read_returns_input(o.input);
  if (!y) return std::unexpected(y.error());
  ts::SvLogChi2Config config;
  config.optimizer = volatility_optimizer(o.max_iter, o.tol);
  config.log_eps = o.log_eps;
  auto fit = ts::sv_logchi2_fit(*y, config);
  if (!fit) return engine_failure("sv_logchi2_fit", fit.error());
  // As with GARCH, a fit that did not converge is reported here and its document is still written
  // below.
  warn_unconverged("sv-logchi2-fit", fit->optimization.converged, fit->optimization.message);
  Value args = Value::object();
  args["log_eps"] = f64_value(o.log_eps);
  args["max_iter"] = o.max_iter;
  args["tol"] = f64_value(o.tol);
  return finish(o.output, bundle, "timeseries_sv_logchi2_fit", args, o.input, documents::sv_logchi2_fit_json(*fit));
}

}  // namespace qx::cli::commands
