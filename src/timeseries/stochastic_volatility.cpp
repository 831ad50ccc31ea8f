// The log-chi-squared stochastic-volatility model: its state-space form, the
// objective and the fit with the smoothed volatility path.
#include "timeseries/stochastic_volatility.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "timeseries/kalman_filter.hpp"
#include "timeseries/rts_smoother.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

constexpr double kStochasticVolatilityWall = 1e30;
constexpr double kSigmaFloor = 1e-6;  // the lower bound of sigma
constexpr std::string_view kSvLogTarget = "qx_inference::timeseries::sv";

std::string three_digits(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

bool log_eps_ok(double log_eps) { return std::isfinite(log_eps) && !(log_eps < 0.0); }

// The checks and the AR(1) model of the parameters.
CoreResult<KalmanModel> model_of(std::span<const double> p, double log_eps) {
  if (p.size() != 3) return fail(CoreError::validation("expected 3 params (mu, phi, sigma)"));
  const double phi = p[1], sigma = p[2];
  if (!std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); })) {
    return fail(CoreError::validation("params must be finite"));
  }
  if (sigma <= 0.0) return fail(CoreError::validation("sigma must be > 0"));
  if (std::abs(phi) >= 1.0) return fail(CoreError::validation("|phi| must be < 1"));
  if (!log_eps_ok(log_eps)) return fail(CoreError::validation("log_eps must be finite and >=0"));
  const double q = sigma * sigma;
  double p0 = q / std::max(1.0 - phi * phi, 1e-12);
  if (std::isnan(p0) || p0 == std::numeric_limits<double>::infinity() || p0 == 0.0) p0 = 1.0;
  return KalmanModel::ar1(phi, q, kLogChi2Variance, 0.0, p0);
}

void centred_into(std::span<const double> x, double mu, ObservationRows& out) {
  out.clear();
  out.reserve(x.size(), x.size());
  for (double v : x) {
    const double c = v - mu;
    out.push_back(std::span<const double>(&c, 1));
  }
}

}  // namespace

CoreResult<SvLogChi2Evaluation> sv_logchi2_model(const SvLogChi2Objective& objective, std::span<const double> params) {
  auto model = model_of(params, objective.log_eps());
  if (!model) return fail(model.error());
  SvLogChi2Evaluation e{std::move(*model), {}, 0.0};
  centred_into(objective.x(), params[0], e.ys);
  // The filter's per-step lists are not needed here, only its likelihood.
  auto ll = kalman_log_likelihood(e.model, e.ys);
  if (!ll) return fail(ll.error());
  e.log_likelihood = *ll;
  return e;
}

CoreResult<double> SvLogChi2Objective::value(std::span<const double> params) {
  if (params.size() != 3) return fail(CoreError::validation("expected 3 params (mu, phi, sigma)"));
  auto model = model_of(params, log_eps_);
  if (!model) return kStochasticVolatilityWall;
  centred_into(x_, params[0], scratch_);
  auto ll = kalman_log_likelihood(*model, scratch_);
  if (!ll) return kStochasticVolatilityWall;
  return -*ll;
}

CoreResult<SvLogChi2Fit> sv_logchi2_fit(std::span<const double> y, const SvLogChi2Config& config) {
  if (y.empty()) return fail(CoreError::validation("y must be non-empty"));
  if (!std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); })) {
    return fail(CoreError::validation("y must be finite"));
  }
  if (!log_eps_ok(config.log_eps)) return fail(CoreError::validation("log_eps must be finite and >=0"));
  // Three parameters from as many returns or fewer, or from returns of one
  // size (all zero among them), whose log squares are one constant that
  // says nothing about a changing volatility, are no estimate.
  if (y.size() <= 3) {
    return fail(CoreError::validation("y has " + std::to_string(y.size()) +
                                      (y.size() == 1 ? " return" : " returns") +
                                      ": a stochastic-volatility fit of 3 parameters needs more returns than "
                                      "parameters"));
  }
  if (std::all_of(y.begin(), y.end(), [&](double v) { return std::fabs(v) == std::fabs(y.front()); })) {
    return fail(CoreError::validation(
        std::string(y.front() == 0.0 ? "y is all zero" : "every return of y has the size ") +
        (y.front() == 0.0 ? "" : core::format_shortest(std::fabs(y.front()))) +
        ": the log squared returns are constant and carry nothing about the volatility"));
  }
  // log_eps keeps a zero return finite; beside squared returns of its own
  // size or smaller the log squares measure it instead of the volatility
  // (returns of size 1e-8 fitted with the default 1e-12 gave phi 0.28 where
  // the same returns times 1e6 give 0.96).
  {
    std::vector<double> squares;
    for (double v : y) {
      if (v != 0.0) squares.push_back(v * v);
    }
    std::nth_element(squares.begin(), squares.begin() + static_cast<std::ptrdiff_t>(squares.size() / 2),
                     squares.end());
    const double median = squares[squares.size() / 2];
    if (config.log_eps > 1e-3 * median) {
      core::log::warn(kSvLogTarget, "log_eps " + three_digits(config.log_eps) +
                                        " is not small beside the squared returns (their median is " +
                                        three_digits(median) +
                                        "): ln(y^2 + log_eps) then follows log_eps more than the volatility, and "
                                        "the fit changes with the unit of the returns; give a log_eps far below "
                                        "the squared returns");
    }
  }
  std::vector<double> x(y.size());
  for (std::size_t t = 0; t < y.size(); ++t) x[t] = std::log(y[t] * y[t] + config.log_eps) + kLogChi2Shift;
  std::vector<double> start;
  if (config.init) {
    start = {(*config.init)[0], (*config.init)[1], std::max((*config.init)[2], kSigmaFloor)};
  } else {
    double s = 0.0;
    for (double v : x) s += v;
    start = {s / static_cast<double>(x.size()), 0.9, 0.2};
  }
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<inference::Bound> bounds = {{-inf, inf}, {-0.999999, 0.999999}, {kSigmaFloor, inf}};
  SvLogChi2Objective objective(std::move(x), config.log_eps);
  auto opt = inference::minimize_bounded(config.optimizer, objective, start, bounds);
  if (!opt) return fail(opt.error());
  SvLogChi2Fit fit;
  fit.mu = opt->parameters[0];
  fit.phi = opt->parameters[1];
  fit.sigma = opt->parameters[2];
  const double params[3] = {fit.mu, fit.phi, fit.sigma};
  auto e = sv_logchi2_model(objective, params);
  if (!e) return fail(e.error());
  auto filter = kalman_filter(e->model, e->ys);
  if (!filter) return fail(filter.error());
  auto smooth = rts_smooth(e->model, *filter);
  if (!smooth) return fail(smooth.error());
  fit.log_likelihood = e->log_likelihood;
  const std::size_t T = smooth->smoothed_means.size();
  fit.smoothed_h.reserve(T);
  fit.smoothed_sigma.reserve(T);
  for (std::size_t t = 0; t < T; ++t) {
    const double h = fit.mu + smooth->smoothed_means[t][0];
    fit.smoothed_h.push_back(h);
    fit.smoothed_sigma.push_back(std::exp(h / 2.0));
  }
  // On its lower bound sigma leaves the log-variance constant, and phi,
  // which only says how the log-variance moves, is not determined.
  if (fit.sigma <= kSigmaFloor) {
    core::log::warn(kSvLogTarget, "sigma ends on its lower bound " + three_digits(kSigmaFloor) +
                                      ": the fitted log-variance does not vary over the series, so phi (" +
                                      three_digits(fit.phi) + ") is not determined by the data");
  }
  fit.optimization = std::move(*opt);
  return fit;
}

}  // namespace qx::timeseries
