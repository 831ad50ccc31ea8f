// Bootstrap confidence intervals of the hazard ratios of the churn Cox model:
// refits on resamples drawn with replacement (in parallel, one ChaCha12
// stream per resample, its seed derived from the seed and b by
// core::rng::bootstrap_resample_seed), then per coefficient a
// percentile interval of the hazard ratios or a BCa interval on the log
// scale whose acceleration comes from the jackknife (leave-one-out fits, or
// the influence values of one fit; see bootstrap_hazard_ratios). BCa is a
// request: where it cannot be formed the percentile interval stays and the
// reason is recorded.
//
// Every field but elapsed_s is the same whatever the number of workers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qx::survival::churn {

enum class BootstrapCiMethod : std::uint8_t { Percentile, Bca };

// Where the BCa acceleration comes from: a refit without each customer in
// turn, or, when fewer refits than customers were asked for, one Newton step
// from the whole-data fit without each customer in turn.
enum class AccelerationMethod : std::uint8_t { Jackknife, OneStep };

struct HrCiDiagnostics {
  BootstrapCiMethod requested_method = BootstrapCiMethod::Percentile;
  BootstrapCiMethod effective_method = BootstrapCiMethod::Percentile;
  std::optional<double> z0;            // BCa only
  std::optional<double> acceleration;  // BCa only
  double alpha_low = 0.0;
  double alpha_high = 0.0;
  std::optional<double> alpha_low_adj;   // BCa only
  std::optional<double> alpha_high_adj;  // BCa only
  std::uint64_t n_bootstrap = 0;         // finite positive resampled hazard ratios used
  std::uint64_t n_jackknife = 0;         // usable jackknife estimates
  std::optional<std::string> fallback_reason;
};

struct BootstrapHrResult {
  std::vector<std::string> covariate_names;
  std::vector<double> hr_point;
  std::vector<double> hr_ci_lower;
  std::vector<double> hr_ci_upper;
  std::vector<BootstrapCiMethod> ci_method;  // effective, per coefficient
  std::vector<HrCiDiagnostics> ci_diagnostics;
  std::uint64_t n_bootstrap = 0;
  std::uint64_t n_jackknife_requested = 0;
  std::uint64_t n_jackknife_attempted = 0;
  std::uint64_t n_converged = 0;
  std::optional<AccelerationMethod> acceleration_method;  // BCa only
  double elapsed_s = 0.0;  // the resampling phase only
  BootstrapCiMethod ci_method_requested = BootstrapCiMethod::Percentile;
};

// Validation, in order: "times must be non-empty", "conf_level must be in
// (0,1), got {}", "n_bootstrap must be >= 2 for CI estimation, got {}",
// "covariates must have at least 1 column"; then the whole-data fit's errors;
// Computation "Fewer than 2 bootstrap resamples converged" and "Fewer than 2
// finite positive bootstrap HR samples for coefficient index {}".
// n_jackknife 0 means min(n, 200). For BCa, with k = that size (at most n,
// n_jackknife_requested): every customer is left out once
// (n_jackknife_attempted = n), by a full refit when k = n and by one Newton
// step of the reduced partial likelihood from the whole-data coefficients
// when k < n. A subset of k leave-one-out fits read as the whole jackknife
// would give an acceleration sqrt(n / k) too large and varying with the
// subset; the one-step fits give the full jackknife's to a few per cent at
// the cost of about one likelihood evaluation each.
core::CoreResult<BootstrapHrResult> bootstrap_hazard_ratios(
    std::span<const double> times, const std::vector<bool>& events, std::span<const std::vector<double>> covariates,
    std::span<const std::string> covariate_names, std::uint64_t n_bootstrap, std::uint64_t seed, double conf_level,
    BootstrapCiMethod ci_method, std::uint64_t n_jackknife);

// The row indices of resample b: n uniform draws with replacement from the
// ChaCha12 stream of core::rng::bootstrap_resample_seed(seed, b).
std::vector<std::size_t> bootstrap_resample_indices(std::size_t n, std::uint64_t seed, std::uint64_t b);

}  // namespace qx::survival::churn
