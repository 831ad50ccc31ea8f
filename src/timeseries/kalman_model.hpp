// The linear Gaussian state-space model of the time-series library:
//
//   state        x_t = F x_{t-1} + w_t,   w_t ~ N(0, Q)
//   observation  y_t = H x_t + v_t,       v_t ~ N(0, R)
//   first state  x_0 ~ N(m0, P0)
//
// The filter takes m0 and P0 as the predicted state of step 0 (F is not
// applied to them first). A model is built only through `create` or one of
// the named structural forms, which check shapes, finiteness, Q and R
// symmetric positive semidefinite and P0 symmetric positive definite; the
// arrays are stored exactly as given (a nearly symmetric Q is not
// symmetrised). R may be singular, down to 0 (the state-space form of an
// ARMA model observes its state exactly); the filter then needs H P H' + R
// positive definite at every update, which a state noise that reaches the
// observation gives.
//
// Errors are CoreError::Validation with fixed texts naming the quantity and
// the rule. A model is a plain value, safe to read from several threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

// Largest season length the seasonal forms accept: their matrices have
// period^2 entries each.
inline constexpr std::uint64_t kMaxSeasonalPeriod = 1000;

struct KalmanModel {
  Matrix F;   // n_state x n_state transition
  Matrix Q;   // n_state x n_state state noise covariance
  Matrix H;   // n_obs x n_state observation matrix
  Matrix R;   // n_obs x n_obs observation noise covariance
  Vector m0;  // prior mean of the first state
  Matrix P0;  // prior covariance of the first state
  // The named forms have independent disturbances: Q is diagonal with its
  // variances on these states and zero on every other (the seasonal lag
  // states are exact copies of the previous step's), and EM re-estimates
  // only these variances. Empty: Q is a free covariance (`create`).
  std::vector<std::size_t> disturbed_states;

  std::size_t n_state() const { return F.rows(); }
  std::size_t n_obs() const { return H.rows(); }

  // Checks, in order: shapes (F, Q, P0, m0, H, R), finiteness of every entry,
  // Q then R symmetric positive semidefinite, P0 symmetric positive definite.
  static core::CoreResult<KalmanModel> create(Matrix F, Matrix Q, Matrix H, Matrix R, Vector m0, Matrix P0);

  // Random walk plus noise: n_state = n_obs = 1.
  static core::CoreResult<KalmanModel> local_level(double q, double r, double m0, double p0);
  // State (level, slope) with level_t = level_{t-1} + slope_{t-1}.
  static core::CoreResult<KalmanModel> local_linear_trend(double q_level, double q_slope, double r, double level0,
                                                          double slope0, double p0_level, double p0_slope);
  // State (level, gamma_1, ..., gamma_{s-1}) with a dummy seasonal of period s
  // (Harvey 1989, 2.3; Durbin and Koopman 2012, 3.2): gamma_1 carries the
  // seasonal disturbance q_season, gamma_2 .. gamma_{s-1} are the previous
  // step's gamma_1 .. gamma_{s-2} without noise.
  static core::CoreResult<KalmanModel> local_level_seasonal(std::uint64_t period, double q_level, double q_season,
                                                            double r, double level0, double p0_level, double p0_season);
  // State (level, slope, gamma_1, ..., gamma_{s-1}), the seasonal as above.
  static core::CoreResult<KalmanModel> local_linear_trend_seasonal(std::uint64_t period, double q_level, double q_slope,
                                                                   double q_season, double r, double level0,
                                                                   double slope0, double p0_level, double p0_slope,
                                                                   double p0_season);
  // x_t = phi x_{t-1} + w_t observed with noise; no bound on |phi|.
  static core::CoreResult<KalmanModel> ar1(double phi, double q, double r, double m0, double p0);
};

// `name` (Q when not given) non-negative on the diagonal, symmetric within
// 1e-10 * scale and with no eigenvalue below -1e-12 * scale, scale = max(1,
// largest |entry|).
core::CoreResult<void> check_symmetric_psd(const Matrix& q);
core::CoreResult<void> check_symmetric_psd(std::string_view name, const Matrix& a);
// `name` positive on the diagonal, symmetric within 1e-10 * scale and with a
// Cholesky factorisation.
core::CoreResult<void> check_spd(std::string_view name, const Matrix& a);

}  // namespace qx::timeseries
