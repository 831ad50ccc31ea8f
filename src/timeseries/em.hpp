// Expectation-maximisation of a state-space model's noise covariances
// (Shumway and Stoffer, J. Time Ser. Anal. 3 (1982) 253): each iteration runs
// the filter (whose log-likelihood is recorded), the RTS smoother and the
// lag-one smoother gains, then re-estimates, as asked and in this order, the
// scalar F, the scalar H, Q and R. m0 and P0 never change. A model with
// disturbed states (the named forms) keeps its diagonal Q: only the
// variances of those states are re-estimated, the other entries stay 0.
// Every other new covariance goes through ensure_spd.
//
// Nothing depends on the unit of the series: with s its variance scale
// (observation_variance_scale), the variance floor is min_diag * s, the
// jitter base max(min_diag, 1e-12) * s, and the run stops when the change of
// the log-likelihood, relative to the log-likelihood of the series in units
// of sqrt(s) (l + N/2 ln s for N observed values) plus 1, falls to `tol`, or
// after `max_iter` updates. An estimate left on its floor is named in the
// result and in a warning.
#pragma once

#include <cstdint>
#include <string>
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
  double min_diag = 1e-12;  // diagonal floor and jitter base relative to the data's variance scale, finite and > 0
};

struct KalmanEmResult {
  KalmanModel model;                 // after the last M-step
  std::vector<double> loglik_trace;  // n_iter + 1 entries; the first is the input model's
  std::uint64_t n_iter = 0;          // M-steps applied, at least 1
  bool converged = false;            // true when the tolerance ended the run
  double variance_scale = 1.0;       // s of the series; the floor is min_diag * s
  // The re-estimated variances the last M-step raised to the floor, as
  // "Q[i][i]" and "R[j][j]"; the maximum may lie below the floor.
  std::vector<std::string> on_floor;
};

core::CoreResult<KalmanEmResult> kalman_em(const KalmanModel& model, const ObservationRows& ys,
                                           const KalmanEmConfig& config);

// Symmetrises `m`, raises its diagonal to at least `min_diag` and, when a
// Cholesky factorisation still fails, adds base * 10^k (k = 0..19, base =
// max(min_diag, 1e-12)) to the diagonal until one succeeds; a jitter of a
// million times the base or more is logged as a warning naming `name`.
core::CoreResult<Matrix> ensure_spd(std::string_view name, Matrix m, double min_diag);
// The same in units of `scale`: the floor is min_diag * scale and the base
// max(min_diag, 1e-12) * scale. `floored`, when given, receives the indices
// of the diagonal entries raised to the floor.
core::CoreResult<Matrix> ensure_spd(std::string_view name, Matrix m, double min_diag, double scale,
                                    std::vector<std::size_t>* floored);

}  // namespace qx::timeseries
