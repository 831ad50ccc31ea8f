// The Cox fit that leaves out what the data cannot estimate.
#include "survival/cox_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "survival/cox_divergence.hpp"
#include "survival/cox_information.hpp"

namespace qx::survival {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxNewtonSteps = 30;
constexpr int kMaxHalvings = 40;
constexpr double kDecrementTolerance = 1e-12;
// A rise of the objective this small a share of it is its rounding.
constexpr double kRoundingMargin = 1e-13;

// Per covariate: its mean and its spread (standard deviation; 1 where that
// is zero or not finite, as for a constant column).
struct ColumnScales {
  std::vector<double> mean;
  std::vector<double> spread;
};

ColumnScales column_scales(const std::vector<std::vector<double>>& x) {
  const std::size_t p = x.empty() ? 0 : x.front().size();
  ColumnScales out{std::vector<double>(p, 0.0), std::vector<double>(p, 1.0)};
  if (x.empty()) return out;
  const double n = static_cast<double>(x.size());
  for (std::size_t j = 0; j < p; ++j) {
    double sum = 0.0;
    for (const auto& row : x) sum += row[j];
    const double mean = sum / n;
    double squares = 0.0;
    for (const auto& row : x) squares += (row[j] - mean) * (row[j] - mean);
    const double sd = std::sqrt(squares / n);
    out.mean[j] = std::isfinite(mean) ? mean : 0.0;
    out.spread[j] = std::isfinite(sd) && sd > 0.0 ? sd : 1.0;
  }
  return out;
}

// (x - mean) / spread, column by column. The partial likelihood of the
// centred covariates is that of the given ones: the offset cancels in every
// risk set.
std::vector<std::vector<double>> standardised(const std::vector<std::vector<double>>& x, const ColumnScales& s) {
  std::vector<std::vector<double>> out = x;
  for (auto& row : out) {
    for (std::size_t j = 0; j < row.size() && j < s.spread.size(); ++j) row[j] = (row[j] - s.mean[j]) / s.spread[j];
  }
  return out;
}

struct OneFit {
  std::optional<CoxPhModel> model;
  inference::FitResult fit;
  std::optional<CoxCoefficientCovariance> covariance;
  std::vector<bool> may_be_infinite;
  std::uint64_t newton_steps = 0;
};

// Newton steps from the minimiser's stop (see cox_fit.hpp). Returns the
// number of steps taken; `fit` holds the point reached, its objective, and
// converged true once the decrement is below the tolerance. That last step
// is taken too (the error after it is of the order of the decrement
// squared), even where rounding of the objective hides its gain.
std::uint64_t newton_polish(const CoxPhModel& model, inference::FitResult& fit) {
  const double d = static_cast<double>(model.n_events());
  std::vector<double> beta = fit.parameters;
  double value = fit.nll;
  std::uint64_t taken = 0;
  for (int k = 0; k < kMaxNewtonSteps; ++k) {
    const auto step = cox_newton_step(model, beta);
    if (!step) break;
    const bool last = step->decrement <= kDecrementTolerance * std::max(1.0, std::fabs(value) * d);
    const double margin = last ? kRoundingMargin * std::max(1.0, std::fabs(value)) : 0.0;
    bool accepted = false;
    double t = 1.0;
    for (int h = 0; h < (last ? 1 : kMaxHalvings) && !accepted; ++h, t /= 2.0) {
      std::vector<double> trial = beta;
      for (std::size_t a = 0; a < trial.size(); ++a) trial[a] += t * step->step[a];
      auto trial_value = model.nll(trial);
      if (trial_value && *trial_value <= value + margin) {
        beta = std::move(trial);
        value = *trial_value;
        accepted = true;
      }
    }
    if (accepted) ++taken;
    if (last) {
      fit.converged = true;
      break;
    }
    if (!accepted) break;
  }
  fit.parameters = std::move(beta);
  fit.nll = value;
  fit.n_iter += taken;
  return taken;
}

std::expected<OneFit, CoxFitError> fit_once(const std::vector<double>& times, const std::vector<bool>& events,
                                            const std::vector<std::vector<double>>& x, CoxTies ties,
                                            const inference::OptimizerConfig& config) {
  auto model = CoxPhModel::create(times, events, x, ties);
  if (!model) return std::unexpected(CoxFitError{CoxFitStage::Model, std::move(model.error())});
  // Only the minimum: the covariance comes from the closed-form information,
  // not from a finite-difference Hessian. The minimiser searches over the
  // standardised covariates, so that neither its steps nor its tolerances
  // depend on a covariate's unit or offset (exp(beta x) stays finite on its
  // way at revenues of 1e11); its stop maps back to the given covariates.
  const ColumnScales scales = column_scales(x);
  auto standard = CoxPhModel::create(times, events, standardised(x, scales), ties);
  if (!standard) return std::unexpected(CoxFitError{CoxFitStage::Model, std::move(standard.error())});
  auto minimum = inference::fit_minimum(config, *standard);
  if (!minimum) return std::unexpected(CoxFitError{CoxFitStage::Fit, std::move(minimum.error())});
  for (std::size_t j = 0; j < minimum->parameters.size(); ++j) minimum->parameters[j] /= scales.spread[j];
  if (minimum->final_gradient) {
    for (std::size_t j = 0; j < minimum->final_gradient->size(); ++j) (*minimum->final_gradient)[j] *= scales.spread[j];
  }
  auto value = model->nll(minimum->parameters);
  if (!value) return std::unexpected(CoxFitError{CoxFitStage::Fit, std::move(value.error())});
  minimum->fval = *value;
  std::optional<inference::FitResult> fit = inference::FitResult::from_optimization(*minimum);
  auto v = cox_coefficient_covariance(*model, fit->parameters, x);
  if (!v) return std::unexpected(CoxFitError{CoxFitStage::Covariance, std::move(v.error())});
  std::vector<bool> infinite = cox_coefficients_may_be_infinite(*model, fit->parameters);
  const bool any_infinite = std::find(infinite.begin(), infinite.end(), true) != infinite.end();
  std::uint64_t steps = 0;
  if (!v->any_inestimable() && !any_infinite) {
    steps = newton_polish(*model, *fit);
    if (steps > 0) {
      v = cox_coefficient_covariance(*model, fit->parameters, x);
      if (!v) return std::unexpected(CoxFitError{CoxFitStage::Covariance, std::move(v.error())});
    }
  }
  return OneFit{std::move(*model), std::move(*fit), std::move(*v), std::move(infinite), steps};
}

}  // namespace

std::vector<double> CoxPhFit::spread(std::span<const double> fitted) const {
  std::vector<double> out(dropped.size(), kNaN);
  for (std::size_t j = 0; j < columns.size() && j < fitted.size(); ++j) {
    if (!dropped[columns[j]]) out[columns[j]] = fitted[j];
  }
  return out;
}

std::vector<double> CoxPhFit::spread_matrix(std::span<const double> fitted) const {
  const std::size_t p = dropped.size();
  const std::size_t q = columns.size();
  std::vector<double> out(p * p, kNaN);
  for (std::size_t a = 0; a < q; ++a) {
    for (std::size_t b = 0; b < q; ++b) {
      if (dropped[columns[a]] || dropped[columns[b]]) continue;
      out[columns[a] * p + columns[b]] = fitted[a * q + b];
    }
  }
  return out;
}

std::expected<CoxPhFit, CoxFitError> fit_cox_ph(const std::vector<double>& times, const std::vector<bool>& events,
                                                const std::vector<std::vector<double>>& x, CoxTies ties,
                                                const inference::OptimizerConfig& config) {
  auto full = fit_once(times, events, x, ties, config);
  if (!full) return std::unexpected(std::move(full.error()));
  const std::size_t p = full->model->dim();
  std::vector<bool> dropped = full->covariance->inestimable;
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < p; ++k) {
    if (!dropped[k]) kept.push_back(k);
  }
  std::vector<std::string> names = full->model->parameter_names();
  if (kept.size() == p || kept.empty()) {
    std::vector<std::size_t> all(p);
    for (std::size_t k = 0; k < p; ++k) all[k] = k;
    return CoxPhFit{std::move(names),
                    std::move(dropped),
                    std::move(all),
                    x,
                    std::move(*full->model),
                    std::move(full->fit),
                    std::move(*full->covariance),
                    std::move(full->may_be_infinite),
                    full->newton_steps};
  }

  std::vector<std::vector<double>> rows(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    rows[i].reserve(kept.size());
    for (std::size_t k : kept) rows[i].push_back(x[i][k]);
  }
  auto reduced = fit_once(times, events, rows, ties, config);
  if (!reduced) return std::unexpected(std::move(reduced.error()));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    if (reduced->covariance->inestimable[j]) dropped[kept[j]] = true;
  }
  return CoxPhFit{std::move(names),
                  std::move(dropped),
                  std::move(kept),
                  std::move(rows),
                  std::move(*reduced->model),
                  std::move(reduced->fit),
                  std::move(*reduced->covariance),
                  std::move(reduced->may_be_infinite),
                  reduced->newton_steps};
}

}  // namespace qx::survival
