// The Kalman filter of a state-space model over a series with missing values.
//
// A component that is NaN is not observed at its step; a step whose
// components are all NaN is a pure prediction step. Each update uses only the
// observed rows of H and the matching block of R, and the log-likelihood adds
// -1/2 (v' S^-1 v + d ln 2 pi + ln det S) over the updated steps, d being the
// number of components observed at that step. The filtered covariance is
// formed in Joseph form and every covariance is symmetrised before it is kept.
// No jitter or clamping is applied: a Cholesky failure of S ends the call.
//
// The functions are pure; several filters may run at once on one model.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "timeseries/kalman_model.hpp"
#include "timeseries/matrix.hpp"

namespace qx::timeseries {

struct KalmanFilterResult {
  VectorSeries predicted_means;  // state mean of step t given steps 0..t-1 (entry 0 is m0)
  MatrixSeries predicted_covs;   // entry 0 is P0, unchanged
  VectorSeries filtered_means;   // state mean of step t given steps 0..t
  MatrixSeries filtered_covs;
  double log_likelihood = 0.0;  // 0 when no step has an observed component
};

// The observed part of one observation vector.
struct ObservedSubset {
  std::vector<std::size_t> observed_indices;  // ascending
  Vector y_obs;
  Matrix h_obs;  // d x n_state: the observed rows of H
  Matrix r_obs;  // d x d: the observed block of R
};

// The observed components of y (finite ones); none when every component is NaN.
// Fails when y's length is not n_obs or a component is infinite.
core::CoreResult<std::optional<ObservedSubset>> select_observed(const KalmanModel& model, std::span<const double> y);

// Runs the filter over every row of `ys` (each of length n_obs; checked, with
// no infinity, before any step is filtered).
core::CoreResult<KalmanFilterResult> kalman_filter(const KalmanModel& model, const ObservationRows& ys);

// The log-likelihood of kalman_filter, bit for bit, with the same checks and
// errors, without keeping the per-step lists.
core::CoreResult<double> kalman_log_likelihood(const KalmanModel& model, const ObservationRows& ys);

}  // namespace qx::timeseries
