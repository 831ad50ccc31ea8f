// Handlers of the `timeseries` group. Each loads its input, calls the
// time-series library, builds one JSON document (keys sorted, non-finite
// numbers as null), writes it to --output or standard output and, with
// --bundle, records the run. An engine failure is reported as
// "<operation> failed: <error>"; nothing is written before the document is
// complete.
#include "cli/commands/timeseries.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands/timeseries_input.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/values.hpp"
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
using core::json::json_f64_value;
using json = nlohmann::json;

std::unexpected<core::ErrorChain> engine_failure(std::string_view operation, const core::CoreError& e) {
  return std::unexpected(core::ErrorChain(std::string(operation) + " failed: " + e.to_string()));
}

// A step's failure as "<step> failed: <error>"; a band's own message as it is.
std::unexpected<core::ErrorChain> workflow_failure(const ts::KalmanStepError& e) {
  if (e.step.empty()) return support::cmd_fail(e.error.payload_text());
  return engine_failure(e.step, e.error);
}

json vectors_json(const ts::VectorSeries& s) {
  json out = json::array();
  for (std::size_t t = 0; t < s.size(); ++t) out.push_back(core::json::json_array_from_f64s(s[t]));
  return out;
}

json matrix_json(ts::MatrixView m) {
  json out = json::array();
  for (std::size_t i = 0; i < m.rows; ++i) {
    out.push_back(core::json::json_array_from_f64s(std::span<const double>(m.data + i * m.cols, m.cols)));
  }
  return out;
}

json matrices_json(const ts::MatrixSeries& s) {
  json out = json::array();
  for (std::size_t t = 0; t < s.size(); ++t) out.push_back(matrix_json(s[t]));
  return out;
}

// Refuses, before any work, a step count whose values would exceed
// support::kMaxStepValues: "{option} must be <= {cap}, got {steps}" with the cap of
// this model ({values_per_step} values per step).
support::CmdResult<void> check_step_budget(std::string_view option, std::uint64_t steps,
                                           std::uint64_t values_per_step) {
  const std::uint64_t cap = support::kMaxStepValues / std::max<std::uint64_t>(values_per_step, 1);
  if (steps <= cap) return {};
  return support::cmd_fail(core::CoreError::validation(std::string(option) + " must be <= " + std::to_string(cap) +
                                                       " for this model (" + std::to_string(values_per_step) +
                                                       " values per step, " + std::to_string(support::kMaxStepValues) +
                                                       " values at most), got " + std::to_string(steps)));
}

// Values per simulated step: the state and the observation.
std::uint64_t simulated_values(const ts::KalmanModel& m) { return m.n_state() + m.n_obs(); }

// Values per forecast step: state mean and covariance, observation mean,
// covariance and interval bounds.
std::uint64_t forecast_values(const ts::KalmanModel& m) {
  const std::uint64_t n = m.n_state();
  const std::uint64_t k = m.n_obs();
  return n + n * n + 3 * k + k * k;
}

json em_options_args(std::uint64_t max_iter, double tol) {
  json args = json::object();
  args["max_iter"] = max_iter;
  args["tol"] = json_f64_value(tol);
  return args;
}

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
                     std::string_view command_id, const json& args, const std::filesystem::path& input,
                     const json& doc) {
  if (auto ok = support::write_result(output, doc); !ok) return ok;
  return support::write_bundle(bundle, command_id, args, input, doc);
}

json smooth_json(const ts::KalmanFilterResult& f, const ts::KalmanSmootherResult& s) {
  json out = json::object();
  out["filtered_covs"] = matrices_json(f.filtered_covs);
  out["filtered_means"] = vectors_json(f.filtered_means);
  out["log_likelihood"] = json_f64_value(f.log_likelihood);
  out["smoothed_covs"] = matrices_json(s.smoothed_covs);
  out["smoothed_means"] = vectors_json(s.smoothed_means);
  return out;
}

json optimization_json(const inference::OptimizationResult& o) {
  json out = json::object();
  out["converged"] = o.converged;
  out["fval"] = json_f64_value(o.fval);
  out["message"] = o.message;
  out["n_fev"] = o.n_fev;
  out["n_gev"] = o.n_gev;
  out["n_iter"] = o.n_iter;
  return out;
}

inference::OptimizerConfig volatility_optimizer(std::uint64_t max_iter, double tol) {
  return inference::OptimizerConfig{max_iter, tol, 0, false};
}

json bands_json(const ts::NormalBands& b, const char* prefix) {
  json out = json::object();
  const std::string p(prefix);
  out[p + "_hi"] = vectors_json(b.hi);
  out[p + "_lo"] = vectors_json(b.lo);
  out[p + "_mean"] = vectors_json(b.mean);
  return out;
}

std::vector<std::string> form_state_labels(const KalmanInput& in) {
  std::vector<std::string> labels;
  auto seasonal = [&](const char* stem, std::uint64_t period) {
    for (std::uint64_t i = 1; i < period; ++i) labels.push_back(stem + std::to_string(i));
  };
  switch (in.form) {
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
      seasonal("weekly", 7);
      break;
    case KalmanModelForm::LocalLinearTrendWeekly:
      labels = {"level", "slope"};
      seasonal("weekly", 7);
      break;
  }
  if (labels.size() != in.model.n_state()) return support::state_labels(in.model.n_state());
  return labels;
}

}  // namespace

HandlerResult cmd_timeseries_kalman_filter(const args::TimeseriesKalmanFilter& options, const BundleDir& bundle) {
  auto in = kalman_model_from_input(options.input);
  if (!in) return std::unexpected(in.error());
  auto f = ts::kalman_filter(in->model, in->rows);
  if (!f) return engine_failure("kalman_filter", f.error());
  json doc = json::object();
  doc["filtered_covs"] = matrices_json(f->filtered_covs);
  doc["filtered_means"] = vectors_json(f->filtered_means);
  doc["log_likelihood"] = json_f64_value(f->log_likelihood);
  doc["predicted_covs"] = matrices_json(f->predicted_covs);
  doc["predicted_means"] = vectors_json(f->predicted_means);
  return finish(options.output, bundle, "timeseries_kalman_filter", json::object(), options.input, doc);
}

HandlerResult cmd_timeseries_kalman_smooth(const args::TimeseriesKalmanSmooth& options, const BundleDir& bundle) {
  auto in = kalman_model_from_input(options.input);
  if (!in) return std::unexpected(in.error());
  auto f = ts::kalman_filter(in->model, in->rows);
  if (!f) return engine_failure("kalman_filter", f.error());
  auto s = ts::rts_smooth(in->model, *f);
  if (!s) return engine_failure("rts_smoother", s.error());
  return finish(options.output, bundle, "timeseries_kalman_smooth", json::object(), options.input, smooth_json(*f, *s));
}

HandlerResult cmd_timeseries_kalman_em(const args::TimeseriesKalmanEm& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  auto em =
      ts::kalman_em(in->model, in->rows,
                    em_config(o.max_iter, o.tol, o.estimate_q, o.estimate_r, o.estimate_f, o.estimate_h, o.min_diag));
  if (!em) return engine_failure("kalman_em", em.error());
  json doc = json::object();
  doc["converged"] = em->converged;
  doc["f"] = matrix_json(em->model.F);
  doc["h"] = matrix_json(em->model.H);
  doc["loglik_trace"] = core::json::json_array_from_f64s(em->loglik_trace);
  doc["n_iter"] = em->n_iter;
  doc["q"] = matrix_json(em->model.Q);
  doc["r"] = matrix_json(em->model.R);
  return finish(o.output, bundle, "timeseries_kalman_em", em_options_args(o.max_iter, o.tol), o.input, doc);
}

HandlerResult cmd_timeseries_kalman_fit(const args::TimeseriesKalmanFit& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  if (auto ok = check_step_budget("--forecast-steps", o.forecast_steps, forecast_values(in->model)); !ok) return ok;
  ts::KalmanFitOptions options;
  options.em = em_config(o.max_iter, o.tol, o.estimate_q, o.estimate_r, o.estimate_f, o.estimate_h, o.min_diag);
  options.smooth = !o.no_smooth;
  options.forecast_steps = o.forecast_steps;
  auto fit = ts::kalman_fit_workflow(in->model, in->rows, options);
  if (!fit) return workflow_failure(fit.error());
  const ts::KalmanModel& model = fit->em.model;

  json smooth = nullptr;
  if (fit->smoother) smooth = smooth_json(*fit->filter, *fit->smoother);
  json forecast = nullptr;
  if (fit->forecast) {
    forecast = json::object();
    forecast["obs_covs"] = matrices_json(fit->forecast->obs_covs);
    forecast["obs_means"] = vectors_json(fit->forecast->obs_means);
    forecast["state_covs"] = matrices_json(fit->forecast->state_covs);
    forecast["state_means"] = vectors_json(fit->forecast->state_means);
  }
  json em_doc = json::object();
  em_doc["converged"] = fit->em.converged;
  em_doc["loglik_trace"] = core::json::json_array_from_f64s(fit->em.loglik_trace);
  em_doc["n_iter"] = fit->em.n_iter;
  json model_doc = json::object();
  model_doc["f"] = matrix_json(model.F);
  model_doc["h"] = matrix_json(model.H);
  model_doc["m0"] = core::json::json_array_from_f64s(model.m0);
  model_doc["p0"] = matrix_json(model.P0);
  model_doc["q"] = matrix_json(model.Q);
  model_doc["r"] = matrix_json(model.R);
  json doc = json::object();
  doc["em"] = std::move(em_doc);
  doc["forecast"] = std::move(forecast);
  doc["model"] = std::move(model_doc);
  doc["smooth"] = std::move(smooth);
  json args = em_options_args(o.max_iter, o.tol);
  args["forecast_steps"] = o.forecast_steps;
  args["no_smooth"] = o.no_smooth;
  return finish(o.output, bundle, "timeseries_kalman_fit", args, o.input, doc);
}

HandlerResult cmd_timeseries_kalman_viz(const args::TimeseriesKalmanViz& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  if (in->rows.empty()) return support::cmd_fail("ys must be non-empty");
  if (auto ok = check_step_budget("--forecast-steps", o.forecast_steps, forecast_values(in->model)); !ok) return ok;
  if (!(o.level > 0.0 && o.level < 1.0)) return support::cmd_fail("level must be finite and in (0, 1)");
  const double alpha = 1.0 - o.level;
  const double z = ts::upper_normal_quantile(alpha);
  if (!(std::isfinite(z) && z > 0.0)) {
    return support::cmd_fail("failed to compute z-score for level=" + core::format_shortest(o.level));
  }
  auto bands = ts::kalman_band_workflow(
      in->model, in->rows,
      em_config(o.max_iter, o.tol, o.estimate_q, o.estimate_r, o.estimate_f, o.estimate_h, o.min_diag), z,
      o.forecast_steps);
  if (!bands) return workflow_failure(bands.error());
  const ts::KalmanModel& model = bands->em.model;

  const std::size_t T = in->rows.size();
  json forecast = nullptr;
  if (bands->forecast_state) {
    forecast = bands_json(*bands->forecast_observation, "obs");
    forecast.update(bands_json(*bands->forecast_state, "state"));
    json t = json::array();
    for (std::uint64_t k = 0; k < o.forecast_steps; ++k) t.push_back(static_cast<std::uint64_t>(T) + k);
    forecast["t"] = std::move(t);
  }
  json smooth = bands_json(bands->observation, "obs");
  smooth.update(bands_json(bands->state, "state"));
  json t_obs = json::array();
  for (std::size_t t = 0; t < T; ++t) t_obs.push_back(static_cast<std::uint64_t>(t));

  json doc = json::object();
  doc["alpha"] = json_f64_value(alpha);
  doc["forecast"] = std::move(forecast);
  doc["level"] = json_f64_value(o.level);
  doc["log_likelihood"] = json_f64_value(bands->filter.log_likelihood);
  doc["obs_labels"] = support::observation_labels(model.n_obs());
  doc["smooth"] = std::move(smooth);
  doc["state_labels"] = form_state_labels(*in);
  doc["t_obs"] = std::move(t_obs);
  doc["ys"] = core::json::json_matrix_from_optional_f64_rows(in->raw_ys);
  doc["z"] = json_f64_value(z);
  json args = em_options_args(o.max_iter, o.tol);
  args["forecast_steps"] = o.forecast_steps;
  args["level"] = json_f64_value(o.level);
  return finish(o.output, bundle, "timeseries_kalman_viz", args, o.input, doc);
}

HandlerResult cmd_timeseries_kalman_forecast(const args::TimeseriesKalmanForecast& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  if (auto ok = check_step_budget("--steps", o.steps, forecast_values(in->model)); !ok) return ok;
  auto f = ts::kalman_filter(in->model, in->rows);
  if (!f) return engine_failure("kalman_filter", f.error());
  auto fc = ts::kalman_forecast(in->model, *f, o.steps);
  if (!fc) return engine_failure("kalman_forecast", fc.error());
  json doc = json::object();
  doc["obs_covs"] = matrices_json(fc->obs_covs);
  doc["obs_means"] = vectors_json(fc->obs_means);
  doc["state_covs"] = matrices_json(fc->state_covs);
  doc["state_means"] = vectors_json(fc->state_means);
  if (o.alpha) {
    auto iv = ts::kalman_forecast_intervals(*fc, *o.alpha);
    if (!iv) return engine_failure("kalman_forecast_intervals", iv.error());
    doc["alpha"] = json_f64_value(iv->alpha);
    doc["obs_lower"] = vectors_json(iv->obs_lower);
    doc["obs_upper"] = vectors_json(iv->obs_upper);
    doc["z"] = json_f64_value(iv->z);
  }
  json args = json::object();
  args["alpha"] = o.alpha ? json_f64_value(*o.alpha) : json(nullptr);
  args["steps"] = o.steps;
  return finish(o.output, bundle, "timeseries_kalman_forecast", args, o.input, doc);
}

HandlerResult cmd_timeseries_kalman_simulate(const args::TimeseriesKalmanSimulate& o, const BundleDir& bundle) {
  auto in = kalman_model_from_input(o.input);
  if (!in) return std::unexpected(in.error());
  if (auto ok = check_step_budget("--t-max", o.t_max, simulated_values(in->model)); !ok) return ok;
  auto sim = ts::kalman_simulate(in->model, o.t_max, o.seed);
  if (!sim) return engine_failure("kalman_simulate", sim.error());
  json doc = json::object();
  doc["xs"] = vectors_json(sim->xs);
  doc["ys"] = vectors_json(sim->ys);
  json args = json::object();
  args["seed"] = o.seed;
  args["t_max"] = o.t_max;
  return finish(o.output, bundle, "timeseries_kalman_simulate", args, o.input, doc);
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
  std::vector<double> sigma;
  sigma.reserve(fit->conditional_variance.size());
  for (double h : fit->conditional_variance) sigma.push_back(h > 0.0 ? std::sqrt(h) : 0.0);
  json params = json::object();
  params["alpha"] = json_f64_value(fit->alpha);
  params["beta"] = json_f64_value(fit->beta);
  params["mu"] = json_f64_value(fit->mu);
  params["omega"] = json_f64_value(fit->omega);
  json doc = json::object();
  doc["conditional_sigma"] = core::json::json_array_from_f64s(sigma);
  doc["conditional_variance"] = core::json::json_array_from_f64s(fit->conditional_variance);
  doc["log_likelihood"] = json_f64_value(fit->log_likelihood);
  doc["optimization"] = optimization_json(fit->optimization);
  doc["params"] = std::move(params);
  json args = json::object();
  args["alpha_beta_max"] = json_f64_value(o.alpha_beta_max);
  args["max_iter"] = o.max_iter;
  args["tol"] = json_f64_value(o.tol);
  return finish(o.output, bundle, "timeseries_garch11_fit", args, o.input, doc);
}

HandlerResult cmd_timeseries_sv_logchi2_fit(const args::TimeseriesSvLogchi2Fit& o, const BundleDir& bundle) {
  auto y = read_returns_input(o.input);
  if (!y) return std::unexpected(y.error());
  ts::SvLogChi2Config config;
  config.optimizer = volatility_optimizer(o.max_iter, o.tol);
  config.log_eps = o.log_eps;
  auto fit = ts::sv_logchi2_fit(*y, config);
  if (!fit) return engine_failure("sv_logchi2_fit", fit.error());
  json params = json::object();
  params["mu"] = json_f64_value(fit->mu);
  params["phi"] = json_f64_value(fit->phi);
  params["sigma"] = json_f64_value(fit->sigma);
  json doc = json::object();
  doc["log_likelihood"] = json_f64_value(fit->log_likelihood);
  doc["optimization"] = optimization_json(fit->optimization);
  doc["params"] = std::move(params);
  doc["smoothed_h"] = core::json::json_array_from_f64s(fit->smoothed_h);
  doc["smoothed_sigma"] = core::json::json_array_from_f64s(fit->smoothed_sigma);
  json args = json::object();
  args["log_eps"] = json_f64_value(o.log_eps);
  args["max_iter"] = o.max_iter;
  args["tol"] = json_f64_value(o.tol);
  return finish(o.output, bundle, "timeseries_sv_logchi2_fit", args, o.input, doc);
}

}  // namespace qx::cli::commands
