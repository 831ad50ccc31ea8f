// Forecast propagation and the marginal prediction intervals.
#include "timeseries/forecast.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/boost_math.hpp"
#include "timeseries/dense_internal.hpp"
#include "timeseries/reserve_internal.hpp"

namespace qx::timeseries {

namespace {

using core::CoreError;
using core::CoreResult;
using core::fail;

using NoThrow =
    boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>;

}  // namespace

// The argument falls from 2 towards 0 as alpha rises from 0 to 2. For alpha = 0.05 it is 1.95,
// whose inverse erfc is about -1.386, and multiplying by -sqrt(2) gives the familiar 1.96.
double upper_normal_quantile(double alpha) {
  const double arg = 2.0 * (1.0 - alpha / 2.0);
  // NaN is tested first because it fails both comparisons below and would otherwise reach
  // erfc_inv.
  if (std::isnan(arg)) return std::numeric_limits<double>::quiet_NaN();
  // The inverse is unbounded at 2 and 0, so both ends are answered here. An alpha of 1e-16 is
  // already lost when 1 - alpha/2 is rounded, which makes the argument exactly 2.
  if (arg >= 2.0) return std::numeric_limits<double>::infinity();
  if (arg <= 0.0) return -std::numeric_limits<double>::infinity();
  return -std::sqrt(2.0) * boost::math::erfc_inv(arg, NoThrow());
}

CoreResult<KalmanForecastResult> kalman_forecast(const KalmanModel& model, const KalmanFilterResult& filter,
                                                 std::uint64_t steps) {
  const std::size_t T = filter.filtered_means.size();
  if (T == 0) return fail(CoreError::validation("filter result must be non-empty"));
  if (filter.filtered_covs.size() != T) return fail(CoreError::validation("filter result has inconsistent lengths"));
  // The recursion needs only the final filtered moments; the two checks above make index T - 1
  // valid in both series.
  return kalman_forecast_core(model, filter.filtered_means[T - 1], filter.filtered_covs[T - 1], steps);
}

CoreResult<KalmanForecastResult> kalman_forecast_core(const KalmanModel& model, std::span<const double> m_last,
                                                      MatrixView p_last, std::uint64_t steps) {
  const std::size_t n = model.n_state();
  const std::size_t n_obs = model.n_obs();
  if (steps == 0) return fail(CoreError::validation("steps must be > 0"));
  if (m_last.size() != n) return fail(CoreError::validation("m_last has wrong length"));
  // The copy of n * n values from p_last.data further down relies on this shape.
  if (p_last.rows != n || p_last.cols != n) return fail(CoreError::validation("p_last has wrong shape"));

  KalmanForecastResult out{VectorSeries(n), MatrixSeries(n, n), VectorSeries(n_obs), MatrixSeries(n_obs, n_obs)};
  const std::size_t count = static_cast<std::size_t>(steps);
  // The size passed is the number of doubles one step adds across the four series: with n = 2 and
  // n_obs = 1 it is 2 + 4 + 1 + 1 = 8.
  if (auto ok = detail::reserve_steps("steps", count, n + n * n + n_obs + n_obs * n_obs,
                                      [&] {
                                        out.state_means.reserve(count);
                                        out.state_covs.reserve(count);
                                        out.obs_means.reserve(count);
                                        out.obs_covs.reserve(count);
                                      });
      !ok) {
    return fail(ok.error());
  }
  // m and p carry the state from step to step and are overwritten in the loop, so they start as
  // copies of the caller's data.
  std::vector<double> m(m_last.begin(), m_last.end()), p(p_last.data, p_last.data + n * n);
  std::vector<double> m_next(n), fp(n * n), y(n_obs), hp(n_obs * n), s(n_obs * n_obs);
  for (std::uint64_t k = 1; k <= steps; ++k) {
    dense::matvec(model.F.data(), n, n, m.data(), m_next.data());
    // The new mean becomes current, and the old buffer takes the next product, so matvec never
    // writes over its own input.
    m.swap(m_next);
    dense::matmul(model.F.data(), n, n, p.data(), n, fp.data());
    // p can be overwritten here because the product reads only fp and F.
    dense::matmul_nt(fp.data(), n, n, model.F.data(), n, p.data());
    for (std::size_t i = 0; i < n * n; ++i) p[i] = p[i] + model.Q.data()[i];
    // Rounding can leave the product slightly asymmetric, and p feeds the next step, so the error
    // is removed before it builds up.
    dense::symmetrize(p.data(), n);
    dense::matvec(model.H.data(), n_obs, n, m.data(), y.data());
    dense::matmul(model.H.data(), n_obs, n, p.data(), n, hp.data());
    dense::matmul_nt(hp.data(), n_obs, n, model.H.data(), n_obs, s.data());
    // R widens only the observation covariance and is not fed back into p. With scalar F = H = 1,
    // Q = 0.5, R = 1 and a starting P of 2, p runs 2.5, 3.0 while s runs 3.5, 4.0.
    for (std::size_t i = 0; i < n_obs * n_obs; ++i) s[i] = s[i] + model.R.data()[i];
    dense::symmetrize(s.data(), n_obs);
    out.state_means.push_back(m);
    out.state_covs.push_back(MatrixView{p.data(), n, n});
    out.obs_means.push_back(y);
    out.obs_covs.push_back(MatrixView{s.data(), n_obs, n_obs});
  }
  return out;
}

CoreResult<KalmanForecastIntervals> kalman_forecast_intervals(const KalmanForecastResult& forecast, double alpha) {
  // Written as a negated range test so that a NaN alpha is rejected too.
  if (!(alpha > 0.0 && alpha < 1.0)) return fail(CoreError::validation("alpha must be in (0, 1)"));
  const std::size_t N = forecast.obs_means.size();
  if (N != forecast.obs_covs.size()) return fail(CoreError::validation("forecast result has inconsistent lengths"));
  if (N == 0) return fail(CoreError::validation("forecast result must be non-empty"));
  // Every entry of a series has the series' shape; a covariance series of
  // another shape fails at its first entry.
  const std::size_t d = forecast.obs_means.dim();
  if (forecast.obs_covs.rows() != d || forecast.obs_covs.cols() != d) {
    return fail(CoreError::validation("obs_covs[0] has wrong shape"));
  }
  const double z = upper_normal_quantile(alpha);
  // An alpha inside (0, 1) can still fail here: a tiny one gives an infinite z, and one so close
  // to 1 that the quantile's argument rounds to 1 gives z = 0.
  if (!(std::isfinite(z) && z > 0.0)) return fail(CoreError::computation("invalid z for alpha"));
  KalmanForecastIntervals out{VectorSeries(d), VectorSeries(d), alpha, z};
  out.obs_lower.resize(N);
  out.obs_upper.resize(N);
  for (std::size_t j = 0; j < N; ++j) {
    const auto mean = forecast.obs_means[j];
    const MatrixView cov = forecast.obs_covs[j];
    auto lo = out.obs_lower.at(j);
    auto hi = out.obs_upper.at(j);
    for (std::size_t i = 0; i < d; ++i) {
      const double mu = mean[i];
      // Only the diagonal is read, so each interval covers its own component and ignores
      // correlation with the others.
      const double v = cov(i, i);
      // This must precede the sign test, which a NaN variance would pass. One bad entry fails the
      // whole call, and no partial intervals are returned.
      if (!std::isfinite(mu) || !std::isfinite(v)) {
        return fail(CoreError::computation("forecast intervals failed: non-finite mean/variance"));
      }
      if (v < 0.0) return fail(CoreError::computation("forecast intervals failed: negative marginal variance"));
      // A mean of 10 with variance 4 and z = 1.96 gives a margin of 3.92, hence 6.08 to 13.92.
      // Zero variance is accepted and makes both bounds equal the mean.
      const double margin = std::sqrt(v) * z;
      lo[i] = mu - margin;
      hi[i] = mu + margin;
    }
  }
  return out;
}

}  // namespace qx::timeseries
