// Cox fit of churn data, with standard errors from the closed-form information.
#include "survival/churn/risk_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/distributions.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/mle.hpp"
#include "survival/cox_fit.hpp"
#include "survival/cox_information.hpp"
#include "survival/cox_ph.hpp"
#include "survival/numeric_helpers.hpp"

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

namespace {

constexpr const char* kTarget = "qx_inference::churn";

// The inverse of the closed-form information at beta (p x p, row-major);
// none when it is singular.
std::optional<std::vector<double>> inverse_information(const survival::CoxPhModel& model,
                                                       const std::vector<double>& beta) {
  // Only the information matrix can report failure separately here. The inversion passes on its
  // own empty result when the matrix is singular, with beta.size() as the side of the square
  // matrix.
  auto info = survival::cox_information(model, beta);
  if (!info) return std::nullopt;
  return survival::invert_information(*info, beta.size());
}

// Shared body of the two public entry points; warn guards only the log calls, so both give the
// same numbers. Two index spaces run through it: the p covariates as given, and the q fitted ones
// that index fitted and cov. position translates from the first to the second.
CoreResult<ChurnRiskModelResult> fit(std::span<const double> times, const std::vector<bool>& events,
                                     std::span<const std::vector<double>> covariates,
                                     std::span<const std::string> covariate_names, double conf_level, bool warn) {
  // Checked before any fitting. A level of 1 would ask for the normal quantile at 1, which is
  // infinite, and a level of 0 would collapse the interval to a point.
  if (!(std::isfinite(conf_level) && conf_level > 0.0 && conf_level < 1.0)) {
    return core::fail(CoreError::validation("conf_level must be in (0,1), got " + core::format_shortest(conf_level)));
  }
  const auto n_events = static_cast<std::uint64_t>(std::count(events.begin(), events.end(), true));
  const std::vector<double> time_list(times.begin(), times.end());
  const std::vector<std::vector<double>> rows(covariates.begin(), covariates.end());
  // The width comes from the first row alone; the empty test keeps front() off an empty vector.
  const std::size_t p = rows.empty() ? 0 : rows.front().size();
  // Names may be fewer than the covariates: with two names, the third covariate is reported as
  // beta3.
  auto name_of = [&](std::size_t i) {
    return i < covariate_names.size() ? covariate_names[i] : "beta" + std::to_string(i + 1);
  };
  // A covariate the data cannot estimate beside the others (a linear
  // combination of them, or one without information) is dropped and the
  // rest fitted without it, as R's coxph does; it has no coefficient,
  // hazard ratio, standard error or interval. Where that check itself fails
  // the fit keeps every covariate.
  auto cox = survival::fit_cox_ph(time_list, events, rows, survival::CoxTies::Efron, survival::analysis_fit_config());
  std::vector<double> fitted;  // over the fitted covariates
  std::optional<std::vector<double>> cov;  // over the fitted covariates
  double nll = 0.0;
  bool converged = true;
  std::vector<bool> infinite(p, false);  // per covariate
  // Per covariate: its position in the fitted model, or none when left out.
  std::vector<std::optional<std::size_t>> position(p);
  if (cox) {
    fitted = cox->fit.parameters;
    nll = cox->fit.nll;
    cov = cox->covariance.cov;
    converged = cox->fit.converged;
    // columns[j] is the original index of fitted covariate j. With columns {0, 2} and neither
    // flagged as dropped, position becomes {0, none, 1}.
    for (std::size_t j = 0; j < cox->columns.size(); ++j) {
      if (!cox->dropped[cox->columns[j]]) position[cox->columns[j]] = j;
      // The flags may be a shorter list than columns; a covariate without a flag counts as finite.
      // One flagged covariate is enough to clear converged for the whole result.
      if (j < cox->may_be_infinite.size() && cox->may_be_infinite[j]) {
        infinite[cox->columns[j]] = true;
        converged = false;
      }
    }
  } else {
    // Only a failure at the covariance stage goes on to the second fit below; an error from
    // another stage is returned as it is.
    if (cox.error().stage != survival::CoxFitStage::Covariance) return core::fail(std::move(cox.error().error));
    auto model = survival::CoxPhModel::create(time_list, events, rows, survival::CoxTies::Efron);
    if (!model) return core::fail(model.error());
    auto result = inference::mle_fit(survival::analysis_fit_config(), *model);
    if (!result) return core::fail(result.error());
    fitted = result->parameters;
    nll = result->nll;
    converged = result->converged;
    cov = inverse_information(*model, fitted);
    // This fit keeps each covariate in its given place, so the mapping is the identity.
    for (std::size_t i = 0; i < p; ++i) position[i] = i;
  }
  // Reached from both paths: either one can leave cov empty, and the loop below dereferences it
  // without a further test.
  if (!cov) return core::fail(CoreError::computation("Hessian singular in churn_risk_model"));
  const std::size_t q = fitted.size();
  // NaN stays in place for each covariate that has no position in the fit.
  std::vector<double> beta(p, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < p; ++i) {
    if (position[i]) {
      beta[i] = fitted[*position[i]];
    } else if (warn) {
      core::log::warn(kTarget, "coefficient '" + name_of(i) +
                                   "' cannot be estimated from the data (no information in its covariate beyond the "
                                   "others); it is left out of the fit and its coefficient, hazard ratio, standard "
                                   "error and interval are written as null");
    }
  }

  // The two-sided quantile: conf_level 0.95 gives 0.05 * -0.5 + 1 = 0.975, so z is about 1.96.
  const double z = core::normal_quantile((1.0 - conf_level) * -0.5 + 1.0);
  ChurnRiskModelResult out;
  out.covariate_names.assign(covariate_names.begin(), covariate_names.end());
  out.coefficients = beta;
  // The fit's value is per event, so the event count restores the whole sum: 2.5 with 40 events
  // becomes 100.
  out.nll = nll * static_cast<double>(n_events);
  out.n = times.size();
  out.n_events = n_events;
  out.converged = converged;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < p; ++i) {
    // Pushing NaN keeps these vectors at length p, aligned with coefficients. The continue also
    // avoids reading an empty position and skips the warnings further down.
    if (!position[i]) {
      out.hazard_ratios.push_back(kNaN);
      out.se.push_back(kNaN);
      out.hr_ci_lower.push_back(kNaN);
      out.hr_ci_upper.push_back(kNaN);
      continue;
    }
    const std::size_t k = *position[i];
    // Diagonal entry of a row-major q x q matrix, so the stride is q, not p. With three covariates
    // and one left out, q is 2 and fitted position 1 reads entry 1 * 2 + 1 = 3.
    const double var = (*cov)[k * q + k];
    out.hazard_ratios.push_back(std::exp(beta[i]));
    const HazardRatioInterval ci = hazard_ratio_interval(beta[i], var, z);
    out.se.push_back(ci.se);
    out.hr_ci_lower.push_back(ci.lower);
    out.hr_ci_upper.push_back(ci.upper);
    if (warn && infinite[i]) {
      core::log::warn(kTarget, "coefficient '" + name_of(i) +
                                   "' may be infinite: the log partial likelihood is still rising along it where the "
                                   "fit stopped (its covariate separates the data, e.g. a group without events); its "
                                   "coefficient, hazard ratio, standard error and interval describe the stopping "
                                   "point, not an estimate, and converged is false");
    }
    if (warn && std::isnan(ci.se)) {
      core::log::warn(kTarget, "no standard error for coefficient '" + name_of(i) + "': variance is " +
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
  // The interval is built on the coefficient's scale and then exponentiated, so it is not
  // symmetric about exp(beta). For beta 0.5, variance 0.04 and z 1.96, se is 0.2 and the ends are
  // exp(0.108) = 1.114 and exp(0.892) = 2.440, around a ratio of 1.649. A zero variance puts both
  // ends at exp(beta).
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
