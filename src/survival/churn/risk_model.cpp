// Cox fit of churn data with its own Hessian for the standard errors.
#include "survival/churn/risk_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/distributions.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/mle.hpp"
#include "survival/cox_ph.hpp"
#include "survival/dense_inverse.hpp"
#include "survival/numeric_helpers.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

namespace {

constexpr const char* kTarget = "qx_inference::churn";
constexpr double kHessianStep = 1e-5;

CoreResult<ChurnRiskModelResult> fit(std::span<const double> times, const std::vector<bool>& events,
                                     std::span<const std::vector<double>> covariates,
                                     std::span<const std::string> covariate_names, double conf_level, bool warn) {
  if (!(std::isfinite(conf_level) && conf_level > 0.0 && conf_level < 1.0)) {
    return core::fail(CoreError::validation("conf_level must be in (0,1), got " + core::format_shortest(conf_level)));
  }
  const auto n_events = static_cast<std::uint64_t>(std::count(events.begin(), events.end(), true));
  auto model = survival::CoxPhModel::create(std::vector<double>(times.begin(), times.end()), events,
                                            std::vector<std::vector<double>>(covariates.begin(), covariates.end()),
                                            survival::CoxTies::Efron);
  if (!model) return core::fail(model.error());
  auto result = inference::mle_fit(survival::analysis_fit_config(), *model);
  if (!result) return core::fail(result.error());
  const std::vector<double> beta = result->parameters;
  const std::size_t p = beta.size();

  auto g0 = model->grad_nll(beta);
  if (!g0) return core::fail(g0.error());
  Eigen::MatrixXd h(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
  std::vector<double> shifted = beta;
  for (std::size_t i = 0; i < p; ++i) {
    shifted[i] = beta[i] + kHessianStep;
    auto gi = model->grad_nll(shifted);
    shifted[i] = beta[i];
    if (!gi) return core::fail(gi.error());
    for (std::size_t j = 0; j < p; ++j) {
      h(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = ((*gi)[j] - (*g0)[j]) / kHessianStep;
    }
  }
  for (Eigen::Index i = 0; i < h.rows(); ++i) {
    for (Eigen::Index j = i + 1; j < h.cols(); ++j) {
      const double s = (h(i, j) + h(j, i)) * 0.5;
      h(i, j) = s;
      h(j, i) = s;
    }
  }
  h *= static_cast<double>(n_events);
  auto c = survival::try_inverse(h);
  if (!c) return core::fail(CoreError::computation("Hessian singular in churn_risk_model"));

  const double z = core::normal_quantile((1.0 - conf_level) * -0.5 + 1.0);
  ChurnRiskModelResult out;
  out.covariate_names.assign(covariate_names.begin(), covariate_names.end());
  out.coefficients = beta;
  out.nll = result->nll;
  out.n = times.size();
  out.n_events = n_events;
  for (std::size_t i = 0; i < p; ++i) {
    const double var = (*c)(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i));
    out.hazard_ratios.push_back(std::exp(beta[i]));
    const HazardRatioInterval ci = hazard_ratio_interval(beta[i], var, z);
    out.se.push_back(ci.se);
    out.hr_ci_lower.push_back(ci.lower);
    out.hr_ci_upper.push_back(ci.upper);
    if (warn && std::isnan(ci.se)) {
      const std::string name = i < covariate_names.size() ? covariate_names[i] : "beta" + std::to_string(i + 1);
      core::log::warn(kTarget, "no standard error for coefficient '" + name + "': inverse-Hessian diagonal is " +
                                   core::format_shortest(var) + "; its interval is left empty");
    }
  }
  return out;
}

}  // namespace

HazardRatioInterval hazard_ratio_interval(double beta, double variance, double z) {
  // A negative or NaN variance has no standard error: reporting 0 would claim
  // a zero-width interval.
  if (!(variance >= 0.0)) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return {kNaN, kNaN, kNaN};
  }
  const double se = std::sqrt(variance);
  return {se, std::exp(beta - se * z), std::exp(se * z + beta)};
}

CoreResult<ChurnRiskModelResult> churn_risk_model(std::span<const double> times, const std::vector<bool>& events,
                                                  std::span<const std::vector<double>> covariates,
                                                  std::span<const std::string> covariate_names, double conf_level) {
  return fit(times, events, covariates, covariate_names, conf_level, true);
}

CoreResult<ChurnRiskModelResult> churn_risk_model_quiet(std::span<const double> times, const std::vector<bool>& events,
                                                        std::span<const std::vector<double>> covariates,
                                                        std::span<const std::string> covariate_names,
                                                        double conf_level) {
  return fit(times, events, covariates, covariate_names, conf_level, false);
}

}  // namespace qx::survival::churn
