// Expectation-maximisation of a state-space model's noise covariances
// (Shumway and Stoffer, J. Time Ser. Anal. 3 (1982) 253): each iteration runs
// the filter (whose log-likelihood is recorded), the RTS smoother and the
// lag-one smoother gains, then re-estimates, as asked and in this order, the
// scalar F, the scalar H, Q and R. m0 and P0 never change. Every new
// covariance goes through ensure_spd. The run stops when the relative change
// of the log-likelihood falls to `tol` or after `max_iter` updates.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

// The log target of the EM warning.
inline constexpr std::string_view kEmLogTarget = "qx_inference::timeseries::em";

struct KalmanEmConfig {
  std::uint64_t max_iter = 50;  // largest number of M-steps, > 0
  double tol = 1e-6;            // relative log-likelihood change, finite and > 0
  bool estimate_q = true;
  bool estimate_r = true;
  bool estimate_f = false;  // only with n_state = n_obs = 1
  bool estimate_h = false;  // only with n_state = n_obs = 1 and estimate_q off
  double min_diag = 1e-12;  // diagonal floor and jitter base, finite and > 0
};

struct KalmanEmResult {
  KalmanModel model;                 // after the last M-step
  std::vector<double> loglik_trace;  // n_iter + 1 entries; the first is the input model's
  std::uint64_t n_iter = 0;          // M-steps applied, at least 1
  bool converged = false;            // true when the tolerance ended the run
};

core::CoreResult<KalmanEmResult> kalman_em(const KalmanModel& model, const ObservationRows& ys,
                                           const KalmanEmConfig& config);

// Symmetrises `m`, raises its diagonal to at least `min_diag` and, when a
// Cholesky factorisation still fails, adds base * 10^k (k = 0..19, base =
// max(min_diag, 1e-12)) to the diagonal until one succeeds; a jitter of a
// million times the base or more is logged as a warning naming `name`.
core::CoreResult<Matrix> ensure_spd(std::string_view name, Matrix m, double min_diag);

}  // namespace qx::timeseries
