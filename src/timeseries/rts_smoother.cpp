// The backward pass of the Rauch-Tung-Striebel smoother.
#include "timeseries/rts_smoother.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "timeseries/dense_internal.hpp"
#include "timeseries/eigen_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

// J = A P+ with the pseudo-inverse of the symmetric positive semidefinite P
// (eigenvalues up to 1e-12 of the largest dropped): the gain where P is
// singular, as where the state noise has lower rank than the state and the
// observation has no noise. Fails when P has an eigenvalue below minus that
// tolerance or none above it.
bool pseudo_inverse_gain_into(MatrixView p, const double* a, std::size_t n, double* j) {
  const detail::SymmetricEigen eig = detail::symmetric_eigen(p);
  double largest = 0.0;
  for (double v : eig.values) largest = std::max(largest, std::abs(v));
  const double tolerance = 1e-12 * largest;
  if (!(largest > 0.0) || !std::isfinite(largest) || eig.values.front() < -tolerance) return false;
  std::vector<double> pinv(n * n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    if (!(eig.values[k] > tolerance)) continue;
    const double w = 1.0 / eig.values[k];
    for (std::size_t r = 0; r < n; ++r) {
      const double vr = eig.vectors(r, k) * w;
      for (std::size_t c = 0; c < n; ++c) pinv[r * n + c] += vr * eig.vectors(c, k);
    }
  }
  dense::matmul(a, n, n, pinv.data(), n, j);
  return true;
}

// J(t) into `j` (n x n) with scratch `l` and `a` (n x n each).
bool gain_into(const KalmanModel& model, const KalmanFilterResult& filter, std::size_t t, double* j, double* l,
               double* a) {
  const std::size_t n = model.n_state();
  // A = P(t|t) F'; X solves L L' X = A'; J = X'.
  dense::matmul_nt(filter.filtered_covs[t].data, n, n, model.F.data(), n, a);
  if (!dense::cholesky(filter.predicted_covs[t + 1].data, n, l)) {
    return pseudo_inverse_gain_into(filter.predicted_covs[t + 1], a, n, j);
  }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) j[c * n + r] = a[r * n + c];  // j holds A' = X before the solve
  }
  dense::chol_solve_columns_in_place(l, n, j, n);
  for (std::size_t r = 0; r < n; ++r) {  // transpose X in place
    for (std::size_t c = r + 1; c < n; ++c) std::swap(j[r * n + c], j[c * n + r]);
  }
  return true;
}

}  // namespace

CoreResult<Matrix> smoother_gain(const KalmanModel& model, const KalmanFilterResult& filter, std::size_t t) {
  const std::size_t n = model.n_state();
  Matrix j(n, n);
  std::vector<double> l(n * n), a(n * n);
  if (!gain_into(model, filter, t, j.data(), l.data(), a.data())) {
    return fail(CoreError::computation("RTS smoother failed: predicted covariance not SPD"));
  }
  return j;
}

CoreResult<KalmanSmootherResult> rts_smooth(const KalmanModel& model, const KalmanFilterResult& filter) {
  const std::size_t T = filter.filtered_means.size();
  if (T == 0) return fail(CoreError::validation("filter result must be non-empty"));
  if (filter.predicted_means.size() != T || filter.predicted_covs.size() != T || filter.filtered_covs.size() != T) {
    return fail(CoreError::validation("filter result has inconsistent lengths"));
  }
  const std::size_t n = model.n_state();
  KalmanSmootherResult out{filter.filtered_means, filter.filtered_covs};
  std::vector<double> j(n * n), l(n * n), a(n * n), dm(n), jdm(n), dp(n * n), jdp(n * n), y(n * n);
  for (std::size_t t = T - 1; t-- > 0;) {
    if (!gain_into(model, filter, t, j.data(), l.data(), a.data())) {
      return fail(CoreError::computation("RTS smoother failed: predicted covariance not SPD"));
    }
    // m(t|T) = m(t|t) + J (m(t+1|T) - m(t+1|t)).
    const auto ms_next = out.smoothed_means[t + 1];
    const auto mp_next = filter.predicted_means[t + 1];
    for (std::size_t i = 0; i < n; ++i) dm[i] = ms_next[i] - mp_next[i];
    dense::matvec(j.data(), n, n, dm.data(), jdm.data());
    const auto mf = filter.filtered_means[t];
    auto ms = out.smoothed_means.at(t);
    for (std::size_t i = 0; i < n; ++i) ms[i] = mf[i] + jdm[i];
    // P(t|T) = sym(P(t|t) + (J (P(t+1|T) - P(t+1|t))) J').
    const double* ps_next = out.smoothed_covs[t + 1].data;
    const double* pp_next = filter.predicted_covs[t + 1].data;
    for (std::size_t i = 0; i < n * n; ++i) dp[i] = ps_next[i] - pp_next[i];
    dense::matmul(j.data(), n, n, dp.data(), n, jdp.data());
    dense::matmul_nt(jdp.data(), n, n, j.data(), n, y.data());
    const double* pf = filter.filtered_covs[t].data;
    double* ps = out.smoothed_covs.at(t);
    for (std::size_t i = 0; i < n * n; ++i) ps[i] = pf[i] + y[i];
    dense::symmetrize(ps, n);
  }
  return out;
}

}  // namespace qx::timeseries
