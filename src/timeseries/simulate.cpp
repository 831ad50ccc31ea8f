// Path simulation of a state-space model.
#include "timeseries/simulate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/rng/ziggurat.hpp"
#include "timeseries/dense_internal.hpp"
#include "timeseries/eigen_internal.hpp"
#include "timeseries/reserve_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

// The factor B of a draw B z with covariance `cov`: the Cholesky factor L, or,
// when the factorisation fails, V diag(sqrt(max(lambda, 0))) of the
// symmetrised matrix; fails as kalman_simulate_core does, drawing nothing.
CoreResult<Matrix> draw_factor(MatrixView cov) {
  const std::size_t n = cov.rows;
  if (n == 0 || cov.rows != cov.cols) return fail(CoreError::validation("cov must be square and non-empty"));
  Matrix l(n, n);
  if (dense::cholesky(cov.data, n, l.data())) return l;
  Matrix c(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) c(i, j) = (cov(i, j) + cov(j, i)) / 2.0;
  }
  const detail::SymmetricEigen eig = detail::symmetric_eigen(c);
  double lambda_min = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (double lambda : eig.values) {
    if (!std::isfinite(lambda)) continue;
    lambda_min = std::min(lambda_min, lambda);
    largest = std::max(largest, std::abs(lambda));
  }
  if (lambda_min < -1e-12 * std::max(largest, 1.0)) {
    return fail(CoreError::computation("covariance not PSD (min eigenvalue < 0)"));
  }
  Matrix b = eig.vectors;
  for (std::size_t col = 0; col < n; ++col) {
    const double scale = std::sqrt(std::max(eig.values[col], 0.0));
    for (std::size_t row = 0; row < n; ++row) b(row, col) = b(row, col) * scale;
  }
  return b;
}

// `out` = factor z with z the next n standard normal deviates (n = rows of
// the factor, in index order); `z` is scratch.
void draw_with_factor(core::rng::ChaCha12& rng, const Matrix& factor, Vector& z, Vector& out) {
  const std::size_t n = factor.rows();
  z.resize(n);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = core::rng::standard_normal(rng);
  dense::matvec(factor.data(), n, n, z.data(), out.data());
}

}  // namespace

CoreResult<Vector> kalman_simulate_core(core::rng::ChaCha12& rng, MatrixView cov) {
  auto factor = draw_factor(cov);
  if (!factor) return fail(factor.error());
  Vector z, out;
  draw_with_factor(rng, *factor, z, out);
  return out;
}

CoreResult<KalmanSimulation> kalman_simulate(const KalmanModel& model, std::uint64_t t_max, std::uint64_t seed,
                                             std::optional<std::span<const double>> x0) {
  if (t_max == 0) return fail(CoreError::validation("t_max must be > 0"));
  const std::size_t n = model.n_state();
  const std::size_t n_obs = model.n_obs();
  core::rng::ChaCha12 rng(seed);
  KalmanSimulation out{VectorSeries(n), VectorSeries(n_obs)};
  const std::size_t count = static_cast<std::size_t>(t_max);
  if (auto ok = detail::reserve_steps("t_max", count, n + n_obs,
                                      [&] {
                                        out.xs.reserve(count);
                                        out.ys.reserve(count);
                                      });
      !ok) {
    return fail(ok.error());
  }
  Vector x;
  Vector z, draw;
  if (x0) {
    if (x0->size() != n) {
      return fail(CoreError::validation("x0 has wrong length: expected " + std::to_string(n) + ", got " +
                                        std::to_string(x0->size())));
    }
    if (!std::all_of(x0->begin(), x0->end(), [](double v) { return std::isfinite(v); })) {
      return fail(CoreError::validation("x0 must contain only finite values"));
    }
    x.assign(x0->begin(), x0->end());
  } else {
    auto p0 = draw_factor(model.P0);
    if (!p0) return fail(p0.error());
    draw_with_factor(rng, *p0, z, draw);
    x.resize(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = model.m0[i] + draw[i];
  }
  // Q and R are factorised at their first draw (Q's at t = 1, so a path of
  // one step never factorises it) and the factors kept: a draw costs n^2,
  // not a decomposition of order n^3, and gives the same bits.
  std::optional<Matrix> q_factor;
  auto r_factor = draw_factor(model.R);
  if (!r_factor) return fail(r_factor.error());
  Vector fx(n), y(n_obs);
  for (std::uint64_t t = 0; t < t_max; ++t) {
    if (t > 0) {
      if (!q_factor) {
        auto q = draw_factor(model.Q);
        if (!q) return fail(q.error());
        q_factor = std::move(*q);
      }
      draw_with_factor(rng, *q_factor, z, draw);
      dense::matvec(model.F.data(), n, n, x.data(), fx.data());
      for (std::size_t i = 0; i < n; ++i) x[i] = fx[i] + draw[i];
    }
    draw_with_factor(rng, *r_factor, z, draw);
    dense::matvec(model.H.data(), n_obs, n, x.data(), y.data());
    for (std::size_t i = 0; i < n_obs; ++i) y[i] = y[i] + draw[i];
    out.xs.push_back(x);
    out.ys.push_back(y);
  }
  return out;
}

}  // namespace qx::timeseries
