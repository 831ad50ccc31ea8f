// The closed-form ARGUS normaliser; see argus_normaliser.hpp.
#include "unbinned/pdf/argus_normaliser.hpp"

#include <cmath>
#include <limits>

#include "core/boost_math.hpp"

namespace qx::unbinned::pdf {

using core::CoreError;
using core::CoreResult;

namespace {

namespace bp = boost::math::policies;
using ArgusGammaPolicy = bp::policy<bp::domain_error<bp::ignore_error>, bp::overflow_error<bp::ignore_error>,
                                    bp::underflow_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>>;

constexpr double kArgusNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSeriesEpsilon = 1e-17;
constexpr long kMaxSeriesTerms = 100000000;
// Beyond this z = c U (c > 0) the asymptotic series is exact to e^-z.
constexpr double kAsymptoticStart = 50.0;
constexpr double kRescaleAbove = 1e280;
constexpr double kLnRescale = 644.72382603833279;  // ln 1e280

// ln sum_{k>=0} z^k / (k! (a + k)) for z >= 0: every term positive; the
// terms rise up to k near z, so the sum is rescaled as it grows.
double log_rising_series(double a, double z) {
  double term = 1.0 / a;
  double sum = term;
  double log_scale = 0.0;
  for (long k = 0; k < kMaxSeriesTerms; ++k) {
    const double kk = static_cast<double>(k);
    term *= z / (kk + 1.0) * ((a + kk) / (a + kk + 1.0));
    sum += term;
    if (sum > kRescaleAbove) {
      sum /= kRescaleAbove;
      term /= kRescaleAbove;
      log_scale += kLnRescale;
    }
    if ((kk + 1.0 > z && term <= sum * kSeriesEpsilon) || term == 0.0) return log_scale + std::log(sum);
  }
  return kArgusNaN;
}

// ln sum_{k>=0} x^k / (a (a+1) ... (a+k)) for 0 <= x < a + 1: every term
// positive and each smaller than the one before.
double log_falling_series(double a, double x) {
  double term = 1.0 / a;
  double sum = term;
  for (long k = 1; k < kMaxSeriesTerms; ++k) {
    term *= x / (a + static_cast<double>(k));
    sum += term;
    if (term <= sum * kSeriesEpsilon) return std::log(sum);
  }
  return kArgusNaN;
}

// ln sum_k prod_{j<k} (j - p) / z, the asymptotic series of
// int_0^z (1 - w/z)^p e^-w dw, cut at its smallest term (p < z / 2).
double log_asymptotic_series(double p, double z) {
  double term = 1.0;
  double sum = 1.0;
  for (long k = 0; k < kMaxSeriesTerms; ++k) {
    const double next = term * ((static_cast<double>(k) - p) / z);
    if (next == 0.0 || std::fabs(next) >= std::fabs(term)) break;
    sum += next;
    term = next;
    if (std::fabs(term) <= std::fabs(sum) * kSeriesEpsilon) break;
  }
  return std::log(sum);
}

// ln I(U) = ln int_0^U u^(a-1) e^{c u} du for 0 < U <= 1, a > 0, finite c.
double log_power_exp_integral(double log_u_end, double u_end, double c, double a) {
  const double z = c * u_end;
  if (z >= 0.0) {
    const double p = a - 1.0;
    if (z > kAsymptoticStart && p < z / 2.0) {
      // I = e^z U^p / c * int_0^z (1 - w/z)^p e^-w dw
      return z + p * log_u_end - std::log(c) + log_asymptotic_series(p, z);
    }
    return a * log_u_end + log_rising_series(a, z);  // I = U^a sum z^k / (k! (a + k))
  }
  const double x = -z;
  if (x < a + 1.0) return a * log_u_end - x + log_falling_series(a, x);  // I = U^a e^-x sum ...
  // I = |c|^-a Gamma(a) P(a, x); P >= 1/2 here.
  const double lower = boost::math::gamma_p(a, x, ArgusGammaPolicy());
  return boost::math::lgamma(a, ArgusGammaPolicy()) + std::log(lower) - a * std::log(-c);
}

struct ArgusRange {
  double log_half_m0_squared;  // ln(m0^2 / 2)
  double u_end;                // U
  double log_u_end;            // ln U
};

CoreResult<ArgusRange> argus_range(double low, double high) {
  if (!(high > 0.0) || !(low < high)) {
    return core::fail(CoreError::computation("ArgusPdf: normalization integral is zero (all terms -inf)"));
  }
  const double r = low > 0.0 ? low / high : 0.0;
  const double u_end = (1.0 - r) * (1.0 + r);
  return ArgusRange{2.0 * std::log(high) - std::log(2.0), u_end, std::log(u_end)};
}

CoreResult<double> finite_log_norm(double value) {
  if (!std::isfinite(value)) {
    return core::fail(CoreError::computation("ArgusPdf: normalization integral is not finite"));
  }
  return value;
}

}  // namespace

CoreResult<double> argus_log_norm(double low, double high, double c, double p) {
  auto range = argus_range(low, high);
  if (!range) return core::fail(range.error());
  return finite_log_norm(range->log_half_m0_squared +
                         log_power_exp_integral(range->log_u_end, range->u_end, c, p + 1.0));
}

CoreResult<ArgusLogNorm> argus_log_norm_with_gradient(double low, double high, double c, double p) {
  auto range = argus_range(low, high);
  if (!range) return core::fail(range.error());
  const auto log_i = [&](double power) {
    return log_power_exp_integral(range->log_u_end, range->u_end, c, power + 1.0);
  };
  const double l0 = log_i(p);
  auto value = finite_log_norm(range->log_half_m0_squared + l0);
  if (!value) return core::fail(value.error());
  const double h = 1e-3 * (1.0 + p);
  ArgusLogNorm out;
  out.value = *value;
  out.d_c = std::exp(log_i(p + 1.0) - l0);
  out.d_p = (8.0 * (log_i(p + h) - log_i(p - h)) - (log_i(p + 2.0 * h) - log_i(p - 2.0 * h))) / (12.0 * h);
  return out;
}

}  // namespace qx::unbinned::pdf
