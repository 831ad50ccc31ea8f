// Stochastic volatility by the log-chi-squared approximation (Harvey, Ruiz
// and Shephard, Rev. Econ. Stud. 61 (1994) 247): x_t = ln(y_t^2 + log_eps)
// + gamma + ln 2 is treated as mu + h_t + noise, with the log-variance h_t an
// AR(1) (coefficient phi, innovation s.d. sigma, stationary start) and the
// noise Gaussian of variance pi^2 / 2. The parameters (mu, phi, sigma) are
// fitted by maximising the Kalman-filter likelihood with the bounded
// minimiser (central-difference gradient); the log-variance path is then
// smoothed.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "inference/optimize/optimizer.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

// gamma + ln 2: the mean of ln chi^2_1 is -(gamma + ln 2).
inline constexpr double kLogChi2Shift = 1.2703628454614782;
// The variance of ln chi^2_1: pi^2 / 2.
inline constexpr double kLogChi2Variance = 4.934802200544679;

struct SvLogChi2Config {
  std::optional<std::array<double, 3>> init;  // (mu, phi, sigma); none = computed
  inference::OptimizerConfig optimizer;
  double log_eps = 1e-12;  // added to y^2 before the logarithm, finite and >= 0
};

struct SvLogChi2Evaluation {
  KalmanModel model;   // the AR(1) state-space model of the parameters
  ObservationRows ys;  // x_t - mu, one component per step
  double log_likelihood = 0.0;
};

struct SvLogChi2Fit {
  double mu = 0.0, phi = 0.0, sigma = 0.0;
  double log_likelihood = 0.0;
  std::vector<double> smoothed_h;      // mu + smoothed state
  std::vector<double> smoothed_sigma;  // exp((mu + h_t) / 2)
  inference::OptimizationResult optimization;
};

class SvLogChi2Objective final : public inference::ObjectiveFunction {
 public:
  // `x` is the transformed series.
  SvLogChi2Objective(std::vector<double> x, double log_eps) : x_(std::move(x)), log_eps_(log_eps) {}

  // -log-likelihood, or 1e30 where the model cannot be evaluated.
  core::CoreResult<double> value(std::span<const double> params) override;
  // Central differences of `value` (the base class's default).

  const std::vector<double>& x() const { return x_; }
  double log_eps() const { return log_eps_; }

 private:
  std::vector<double> x_;
  double log_eps_;
  ObservationRows scratch_;  // reused for the centred series
};

// The model, the centred series and its log-likelihood at (mu, phi, sigma).
core::CoreResult<SvLogChi2Evaluation> sv_logchi2_model(const SvLogChi2Objective& objective,
                                                       std::span<const double> params);

// Validation: "y must be non-empty", "y must be finite", "log_eps must be
// finite and >=0", then "y has {n} returns: ..." for 3 returns or fewer and
// "y is all zero: ..." (or "every return of y has the size {c}: ...") for
// returns whose log squares are one constant.
core::CoreResult<SvLogChi2Fit> sv_logchi2_fit(std::span<const double> y, const SvLogChi2Config& config);

}  // namespace qx::timeseries
