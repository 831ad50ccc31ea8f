// The churn risk model: a Cox proportional-hazards fit (Efron ties) of the
// time to churn on the customers' covariates, with standard errors from the
// inverse of the closed-form information (as R's coxph; they do not depend on
// the unit of a covariate), hazard ratios and normal-theory intervals of them.
//
// Single-threaded and stateless; the hazard-ratio bootstrap runs many calls
// at once, each on its own copies of the data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qx::survival::churn {

struct ChurnRiskModelResult {
  std::vector<std::string> covariate_names;  // as given (not compared with p)
  std::vector<double> coefficients;
  // sqrt(C_ii) of the inverse information; NaN (written as null) when C_ii is
  // negative or not a number, and then both interval ends are NaN as well.
  std::vector<double> se;
  std::vector<double> hazard_ratios;
  std::vector<double> hr_ci_lower;
  std::vector<double> hr_ci_upper;
  double nll = 0.0;  // the whole negative log partial likelihood at the fit (R's -loglik)
  std::uint64_t n = 0;
  std::uint64_t n_events = 0;
  // False when the fit stopped without converging, or where a coefficient
  // may be infinite (its covariate separates the data): there is no finite
  // estimate, and the numbers describe the stopping point.
  bool converged = true;
};

// Errors, in order: "conf_level must be in (0,1), got {}"; those of
// CoxPhModel::create; those of the fit; Computation "Hessian singular in
// churn_risk_model" (when no covariate can be left out to mend it). A
// covariate the data cannot estimate beside the others (a linear
// combination of them) is left out of the fit as R's coxph does: its
// coefficient, hazard ratio, standard error and interval are NaN, and a
// warning names it. A coefficient whose variance comes out negative or NaN
// is logged as a warning naming it, and so is one that may be infinite (see
// cox_divergence.hpp), which also makes `converged` false.
core::CoreResult<ChurnRiskModelResult> churn_risk_model(std::span<const double> times, const std::vector<bool>& events,
                                                        std::span<const std::vector<double>> covariates,
                                                        std::span<const std::string> covariate_names,
                                                        double conf_level);

// The standard error sqrt(variance) of a coefficient and the hazard-ratio
// interval exp(beta -+ z se); all three NaN when the variance is negative or
// not a number.
struct HazardRatioInterval {
  double se = 0.0;
  double lower = 0.0;
  double upper = 0.0;
};
HazardRatioInterval hazard_ratio_interval(double beta, double variance, double z);

// The same fit without the warning log: for callers that only read the
// hazard ratios (the bootstrap refits).
core::CoreResult<ChurnRiskModelResult> churn_risk_model_quiet(std::span<const double> times,
                                                              const std::vector<bool>& events,
                                                              std::span<const std::vector<double>> covariates,
                                                              std::span<const std::string> covariate_names,
                                                              double conf_level);

}  // namespace qx::survival::churn
