// Gaussian GARCH(1,1) with constant mean (Bollerslev, J. Econometrics 31
// (1986) 307): e_t = y_t - mu, h_t = omega + alpha e_{t-1}^2 + beta h_{t-1},
// log-likelihood sum_t -1/2 (ln h_t + ln 2 pi + e_t^2 / h_t). The first
// variance is the unconditional one, omega / (1 - alpha - beta), or the
// sample variance of the residuals when alpha + beta is within 1e-12 of 1;
// every variance is floored at min_var. Parameters are (mu, omega, alpha,
// beta) in that order. Fits run the bounded minimiser on the negated
// log-likelihood, which is 1e30 wherever the likelihood cannot be evaluated;
// where the maximum lies on the boundary alpha + beta = alpha_beta_max, a
// second search along that boundary (just inside it) reaches it. A fit that
// ran both searches counts the iterations and evaluations of both. The
// searches run on the returns standardised by their mean and standard
// deviation, with min_var and the omega bound in that unit, and the result
// (parameters, values and gradient of the minimiser) is mapped back, so the
// fit of s * y is that of y with mu and sqrt(omega) times s.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::timeseries {

struct Garch11Config {
  std::optional<std::array<double, 4>> init;  // start values; none = computed
  inference::OptimizerConfig optimizer;
  double alpha_beta_max = 0.999;  // alpha + beta < alpha_beta_max, in (0, 1)
  double min_var = 1e-18;         // floor of every conditional variance
};

struct Garch11Fit {
  double mu = 0.0, omega = 0.0, alpha = 0.0, beta = 0.0;
  double log_likelihood = 0.0;
  std::vector<double> conditional_variance;  // h_0 .. h_{n-1}
  inference::OptimizationResult optimization;
};

// The log-likelihood (not negated) and the conditional variances.
core::CoreResult<std::pair<double, std::vector<double>>> garch11_log_likelihood(std::span<const double> y,
                                                                                std::span<const double> params,
                                                                                double alpha_beta_max, double min_var);

class Garch11Objective final : public inference::ObjectiveFunction {
 public:
  Garch11Objective(std::vector<double> y, double alpha_beta_max, double min_var)
      : y_(std::move(y)), alpha_beta_max_(alpha_beta_max), min_var_(min_var) {}

  // -log-likelihood, or 1e30 where it cannot be evaluated.
  core::CoreResult<double> value(std::span<const double> params) override;
  // Inside the feasible region the analytic gradient (a forward recursion of
  // dh_t/dtheta); elsewhere central differences of `value`.
  core::CoreResult<std::vector<double>> gradient(std::span<const double> params) override;

 private:
  std::vector<double> y_;
  double alpha_beta_max_;
  double min_var_;
};

// Validation: "y must be non-empty", "y must be finite", then "y has {n}
// returns: ..." for 4 returns or fewer and "y is constant (every return is
// {v}): ..." for returns that do not vary.
core::CoreResult<Garch11Fit> garch11_fit(std::span<const double> y, const Garch11Config& config);

}  // namespace qx::timeseries
