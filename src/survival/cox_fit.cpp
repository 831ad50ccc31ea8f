// The Cox fit that leaves out what the data cannot estimate.
#include "survival/cox_fit.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace qx::survival {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct OneFit {
  std::optional<CoxPhModel> model;
  inference::FitResult fit;
  std::optional<CoxCoefficientCovariance> covariance;
};

std::expected<OneFit, CoxFitError> fit_once(const std::vector<double>& times, const std::vector<bool>& events,
                                            const std::vector<std::vector<double>>& x, CoxTies ties,
                                            const inference::OptimizerConfig& config) {
  auto model = CoxPhModel::create(times, events, x, ties);
  if (!model) return std::unexpected(CoxFitError{CoxFitStage::Model, std::move(model.error())});
  auto fit = inference::mle_fit(config, *model);
  if (!fit) return std::unexpected(CoxFitError{CoxFitStage::Fit, std::move(fit.error())});
  auto v = cox_coefficient_covariance(*model, fit->covariance, fit->parameters, x);
  if (!v) return std::unexpected(CoxFitError{CoxFitStage::Covariance, std::move(v.error())});
  return OneFit{std::move(*model), std::move(*fit), std::move(*v)};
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
    return CoxPhFit{std::move(names),     std::move(dropped),          std::move(all), x, std::move(*full->model),
                    std::move(full->fit), std::move(*full->covariance)};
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
                  std::move(*reduced->covariance)};
}

}  // namespace qx::survival
