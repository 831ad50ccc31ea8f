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

}  // namespace

CoreResult<Vector> kalman_simulate_core(core::rng::ChaCha12& rng, MatrixView cov) {
  const std::size_t n = cov.rows;
  if (n == 0 || cov.rows != cov.cols) return fail(CoreError::validation("cov must be square and non-empty"));
  std::vector<double> l(n * n);
  Vector out(n, 0.0);
  if (dense::cholesky(cov.data, n, l.data())) {
    Vector z(n);
    for (std::size_t i = 0; i < n; ++i) z[i] = core::rng::standard_normal(rng);
    dense::matvec(l.data(), n, n, z.data(), out.data());
    return out;
  }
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
  Vector z(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = core::rng::standard_normal(rng);
  dense::matvec(b.data(), n, n, z.data(), out.data());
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
    auto draw = kalman_simulate_core(rng, model.P0);
    if (!draw) return fail(draw.error());
    x.resize(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = model.m0[i] + (*draw)[i];
  }
  Vector fx(n), y(n_obs);
  for (std::uint64_t t = 0; t < t_max; ++t) {
    if (t > 0) {
      auto w = kalman_simulate_core(rng, model.Q);
      if (!w) return fail(w.error());
      dense::matvec(model.F.data(), n, n, x.data(), fx.data());
      for (std::size_t i = 0; i < n; ++i) x[i] = fx[i] + (*w)[i];
    }
    auto v = kalman_simulate_core(rng, model.R);
    if (!v) return fail(v.error());
    dense::matvec(model.H.data(), n_obs, n, x.data(), y.data());
    for (std::size_t i = 0; i < n_obs; ++i) y[i] = y[i] + (*v)[i];
    out.xs.push_back(x);
    out.ys.push_back(y);
  }
  return out;
}

}  // namespace qx::timeseries
