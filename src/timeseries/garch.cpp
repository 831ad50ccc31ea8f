// GARCH(1,1): likelihood, objective with its analytic gradient, and the fit.
#include "timeseries/garch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "timeseries/moments_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

constexpr double kLn2Pi = 1.8378770664093453;
constexpr double kWall = 1e30;

using detail::mean_of;
using detail::population_variance;

struct Floors {
  double floor;     // max(min_var, 0); NaN counts as 0
  double fallback;  // max(min_var, 1e-12); NaN counts as 1e-12
};

Floors floors_of(double min_var) {
  if (std::isnan(min_var)) return {0.0, 1e-12};
  return {std::max(min_var, 0.0), std::max(min_var, 1e-12)};
}

CoreResult<void> check_series(std::span<const double> y) {
  if (y.empty()) return fail(CoreError::validation("y must be non-empty"));
  if (!std::all_of(y.begin(), y.end(), [](double v) { return std::isfinite(v); })) {
    return fail(CoreError::validation("y must be finite"));
  }
  return {};
}

CoreResult<void> check_params(std::span<const double> p, double alpha_beta_max) {
  const double omega = p[1], alpha = p[2], beta = p[3];
  if (!std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); })) {
    return fail(CoreError::validation("params must be finite"));
  }
  if (omega <= 0.0 || alpha < 0.0 || beta < 0.0) {
    return fail(CoreError::validation("omega must be >0 and alpha/beta must be >=0"));
  }
  if (!(alpha_beta_max > 0.0 && alpha_beta_max < 1.0)) {
    return fail(CoreError::validation("alpha_beta_max must be finite and in (0,1)"));
  }
  if (alpha + beta >= alpha_beta_max) return fail(CoreError::validation("alpha+beta violates alpha_beta_max"));
  return {};
}

// The log-likelihood after the checks; the variances go to `h` when given.
double evaluate(std::span<const double> y, std::span<const double> p, double min_var, std::vector<double>* h_out,
                std::vector<double>& e) {
  const double mu = p[0], omega = p[1], alpha = p[2], beta = p[3];
  const std::size_t n = y.size();
  e.resize(n);
  for (std::size_t t = 0; t < n; ++t) e[t] = y[t] - mu;
  const Floors f = floors_of(min_var);
  auto clean = [&](double v) { return (std::isfinite(v) && v > 0.0) ? v : f.fallback; };
  const double s = 1.0 - (alpha + beta);
  const double candidate = s > 1e-12 ? omega / s : population_variance(e);
  double h = std::max(clean(candidate), f.floor);
  if (h_out) h_out->resize(n);
  double ll = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    if (t > 0) h = std::max(clean(omega + alpha * (e[t - 1] * e[t - 1]) + beta * h), f.floor);
    if (h_out) (*h_out)[t] = h;
    ll += -0.5 * (std::log(h) + kLn2Pi + (e[t] * e[t]) / h);
  }
  return ll;
}

// The objective on the face alpha + beta = c of the feasible region, over
// (mu, omega, alpha) with beta = c - alpha.
class FaceObjective final : public inference::ObjectiveFunction {
 public:
  FaceObjective(Garch11Objective& full, double c) : full_(full), c_(c) {}

  CoreResult<double> value(std::span<const double> x) override {
    if (x.size() != 3) return fail(CoreError::validation("expected 3 params (mu, omega, alpha)"));
    const double p[4] = {x[0], x[1], x[2], c_ - x[2]};
    return full_.value(p);
  }
  CoreResult<std::vector<double>> gradient(std::span<const double> x) override {
    if (x.size() != 3) return fail(CoreError::validation("expected 3 params (mu, omega, alpha)"));
    const double p[4] = {x[0], x[1], x[2], c_ - x[2]};
    auto g = full_.gradient(p);
    if (!g) return g;
    return std::vector<double>{(*g)[0], (*g)[1], (*g)[2] - (*g)[3]};
  }

 private:
  Garch11Objective& full_;
  double c_;
};

constexpr double kUpper = 0.999999;  // the bound of alpha and of beta

// The maximum on the face alpha + beta = c, c just inside alpha_beta_max,
// from the point `from` of a fit over the whole region.
CoreResult<inference::OptimizationResult> fit_on_face(const inference::OptimizerConfig& config,
                                                      Garch11Objective& objective, std::span<const double> from,
                                                      double alpha_beta_max) {
  const double c = alpha_beta_max * (1.0 - 1e-12);
  const double low = std::max(0.0, c - kUpper);
  const double high = std::min(c, kUpper);
  const double sum = from[2] + from[3];
  const double alpha = std::clamp(sum > 0.0 ? from[2] * c / sum : 0.5 * c, low, high);
  const std::vector<double> start = {from[0], from[1], alpha};
  const std::vector<inference::Bound> bounds = {
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
      {1e-12, std::numeric_limits<double>::infinity()},
      {low, high}};
  FaceObjective face(objective, c);
  auto opt = inference::minimize_bounded(config, face, start, bounds);
  if (!opt) return opt;
  const double a = opt->parameters[2];
  opt->parameters = {opt->parameters[0], opt->parameters[1], a, c - a};
  opt->final_gradient.reset();
  return opt;
}

// The unit of the search: the returns' mean and standard deviation (1 for a
// constant series, which has no spread to take).
struct SearchUnit {
  double centre = 0.0;
  double scale = 1.0;

  std::vector<double> to_search(std::span<const double, 4> p) const {
    return {(p[0] - centre) / scale, p[1] / (scale * scale), p[2], p[3]};
  }
  // The minimiser's result in the unit of the returns: parameters, the
  // start value (-log-likelihood of y = that of z + n ln scale) and the
  // gradient. The best value is set by the caller from y itself.
  void to_returns(inference::OptimizationResult& r, std::size_t n) const {
    const double jacobian[4] = {scale, scale * scale, 1.0, 1.0};  // d(param of y) / d(param of z)
    r.parameters[0] = centre + scale * r.parameters[0];
    r.parameters[1] *= scale * scale;
    const double shift = static_cast<double>(n) * std::log(scale);
    if (r.initial_fval < kWall) r.initial_fval += shift;
    if (r.final_gradient) {
      for (std::size_t i = 0; i < 4 && i < r.final_gradient->size(); ++i) (*r.final_gradient)[i] /= jacobian[i];
    }
  }
};

SearchUnit search_unit_of(std::span<const double> y) {
  const double sd = std::sqrt(population_variance(y));
  if (!(std::isfinite(sd) && sd > 0.0)) return {mean_of(y), 1.0};
  return {mean_of(y), sd};
}

}  // namespace

CoreResult<std::pair<double, std::vector<double>>> garch11_log_likelihood(std::span<const double> y,
                                                                          std::span<const double> params,
                                                                          double alpha_beta_max, double min_var) {
  if (auto ok = check_series(y); !ok) return fail(ok.error());
  if (params.size() != 4) return fail(CoreError::validation("expected 4 params (mu, omega, alpha, beta)"));
  if (auto ok = check_params(params, alpha_beta_max); !ok) return fail(ok.error());
  std::vector<double> h, e;
  const double ll = evaluate(y, params, min_var, &h, e);
  return std::pair<double, std::vector<double>>(ll, std::move(h));
}

CoreResult<double> Garch11Objective::value(std::span<const double> params) {
  if (params.size() != 4) return fail(CoreError::validation("expected 4 params (mu, omega, alpha, beta)"));
  if (!check_series(y_) || !check_params(params, alpha_beta_max_)) return kWall;
  std::vector<double> e;
  return -evaluate(y_, params, min_var_, nullptr, e);
}

CoreResult<std::vector<double>> Garch11Objective::gradient(std::span<const double> params) {
  if (params.size() != 4) return fail(CoreError::validation("expected 4 params (mu, omega, alpha, beta)"));
  const double mu = params[0], omega = params[1], alpha = params[2], beta = params[3];
  const bool interior = std::all_of(params.begin(), params.end(), [](double v) { return std::isfinite(v); }) &&
                        omega > 0.0 && alpha >= 0.0 && beta >= 0.0 && alpha + beta < alpha_beta_max_;
  if (!interior) return inference::central_difference_gradient(*this, params);

  std::vector<double> g(4, 0.0);
  const std::size_t n = y_.size();
  if (n == 0) return g;
  std::vector<double> e(n);
  for (std::size_t t = 0; t < n; ++t) e[t] = y_[t] - mu;
  const Floors f = floors_of(min_var_);
  const double s = 1.0 - alpha - beta;
  double h = 0.0;
  double dh[4] = {0.0, 0.0, 0.0, 0.0};  // d h_t / d (mu, omega, alpha, beta)
  if (s > 1e-12) {
    const double unconditional = omega / s;
    h = std::max(unconditional, f.fallback);
    // Where the floor sets h_0 it does not move with the parameters.
    if (unconditional >= f.fallback) {
      const double ds = omega / (s * s);
      dh[1] = 1.0 / s;
      dh[2] = ds;
      dh[3] = ds;
    }
  } else {
    h = std::max(population_variance(e), f.fallback);
  }
  auto accumulate = [&](std::size_t t) {
    const double w = 0.5 * (1.0 / h - (e[t] * e[t]) / (h * h));
    g[0] += w * dh[0] - e[t] / h;
    g[1] += w * dh[1];
    g[2] += w * dh[2];
    g[3] += w * dh[3];
  };
  accumulate(0);
  for (std::size_t t = 1; t < n; ++t) {
    const double e2 = e[t - 1] * e[t - 1];
    const double raw = omega + alpha * e2 + beta * h;
    if (f.floor <= raw) {
      dh[0] = beta * dh[0] - 2.0 * alpha * e[t - 1];
      dh[1] = 1.0 + beta * dh[1];
      dh[2] = e2 + beta * dh[2];
      dh[3] = h + beta * dh[3];
      h = raw;
    } else {
      // The floor is active (a NaN raw value included): h is constant there.
      dh[0] = dh[1] = dh[2] = dh[3] = 0.0;
      h = f.floor;
    }
    accumulate(t);
  }
  return g;
}

CoreResult<Garch11Fit> garch11_fit(std::span<const double> y, const Garch11Config& config) {
  if (auto ok = check_series(y); !ok) return fail(ok.error());
  // Four parameters from as many returns or fewer, or from returns that do
  // not vary (the likelihood then rises without end as the variance falls
  // to its floor), are no estimate: the minimiser would stop at a bound and
  // call it converged.
  if (y.size() <= 4) {
    return fail(CoreError::validation("y has " + std::to_string(y.size()) +
                                      (y.size() == 1 ? " return" : " returns") +
                                      ": a GARCH(1,1) fit of 4 parameters needs more returns than parameters"));
  }
  if (std::all_of(y.begin(), y.end(), [&](double v) { return v == y.front(); })) {
    return fail(CoreError::validation("y is constant (every return is " + core::format_shortest(y.front()) +
                                      "): returns without variance give a GARCH(1,1) likelihood without a maximum"));
  }
  // Returns that vary less than the variance floor put every conditional
  // variance on it: the likelihood no longer depends on omega, alpha and
  // beta, and the minimiser stops where it starts.
  if (const double v = population_variance(y); !(v > config.min_var)) {
    char text[96];
    std::snprintf(text, sizeof text, "y varies less than the variance floor (variance %.3g, min_var %.3g)", v,
                  config.min_var);
    return fail(CoreError::validation(std::string(text) +
                                      ": every conditional variance would sit on the floor and the likelihood "
                                      "would not depend on omega, alpha and beta"));
  }
  // The search runs on z = (y - centre) / scale, whose parameters are
  // (mu - centre) / scale, omega / scale^2, alpha and beta, and whose
  // log-likelihood is that of y plus n ln scale. In the unit of the returns a
  // start, a bound or a gradient tolerance would be tiny for fractional
  // returns and huge for returns in basis points; on z they are the same for
  // every unit.
  const SearchUnit unit = search_unit_of(y);
  std::vector<double> z(y.size());
  for (std::size_t t = 0; t < y.size(); ++t) z[t] = (y[t] - unit.centre) / unit.scale;
  const double min_var = config.min_var / (unit.scale * unit.scale);
  std::vector<double> start;
  if (config.init) {
    start = unit.to_search(*config.init);
  } else {
    start = {mean_of(z), 0.1 * std::max(population_variance(z), 1e-12), 0.05, 0.9};
    // Outside alpha + beta < alpha_beta_max the objective is a flat wall
    // with zero gradient, so a start there never moves: keep the ratio of
    // alpha to beta, bring their sum to 90% of the limit, and take omega so
    // that the unconditional variance omega / (1 - alpha - beta) is the
    // sample variance (a smaller one drives the fit into the wall).
    if (config.alpha_beta_max > 0.0 && config.alpha_beta_max < 1.0 && start[2] + start[3] >= config.alpha_beta_max) {
      const double scale = 0.9 * config.alpha_beta_max / (start[2] + start[3]);
      start[2] *= scale;
      start[3] *= scale;
      start[1] = std::max(population_variance(z), 1e-12) * (1.0 - start[2] - start[3]);
    }
  }
  const std::vector<inference::Bound> bounds = {
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
      {1e-12, std::numeric_limits<double>::infinity()},
      {0.0, kUpper},
      {0.0, kUpper}};
  Garch11Objective objective(z, config.alpha_beta_max, min_var);
  auto opt = inference::minimize_bounded(config.optimizer, objective, start, bounds);
  if (!opt) return fail(opt.error());
  // alpha + beta < alpha_beta_max is a wall to the minimiser, which stalls
  // against it short of the maximum when that lies on the boundary. A fit
  // that ends near the wall, or does not converge, is followed by a fit on
  // the boundary itself; the better of the two is the result.
  const bool valid_cap = config.alpha_beta_max > 0.0 && config.alpha_beta_max < 1.0;
  const double reached = opt->parameters[2] + opt->parameters[3];
  if (valid_cap && (!opt->converged || reached > config.alpha_beta_max - 1e-3)) {
    auto face = fit_on_face(config.optimizer, objective, opt->parameters, config.alpha_beta_max);
    if (!face) return fail(face.error());
    if (face->fval < opt->fval || (face->fval == opt->fval && face->converged && !opt->converged)) {
      face->n_iter += opt->n_iter;
      face->n_fev += opt->n_fev;
      face->n_gev += opt->n_gev;
      face->initial_fval = opt->initial_fval;
      opt = std::move(face);
    }
  }
  unit.to_returns(*opt, y.size());
  Garch11Fit fit;
  fit.mu = opt->parameters[0];
  fit.omega = opt->parameters[1];
  fit.alpha = opt->parameters[2];
  fit.beta = opt->parameters[3];
  const double params[4] = {fit.mu, fit.omega, fit.alpha, fit.beta};
  auto ll = garch11_log_likelihood(y, params, config.alpha_beta_max, config.min_var);
  if (!ll) return fail(ll.error());
  fit.log_likelihood = ll->first;
  fit.conditional_variance = std::move(ll->second);
  // With alpha on its bound 0 every conditional variance is the
  // unconditional one, omega / (1 - beta), from the first return on: the
  // likelihood depends on omega and beta only through it, and beta is any
  // value that keeps it (returns without volatility clustering end here).
  if (fit.alpha == 0.0) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "alpha ends on its lower bound 0: every conditional variance is omega / (1 - beta) = %.6g, so beta "
                  "(%.3g) is not determined by the data, only that ratio",
                  fit.omega / (1.0 - fit.beta), fit.beta);
    core::log::warn("qx_inference::timeseries::garch", text);
  }
  // The search's value, mapped, agrees with this to rounding; the document
  // states the one of the returns themselves.
  opt->fval = -fit.log_likelihood;
  fit.optimization = std::move(*opt);
  return fit;
}

}  // namespace qx::timeseries
