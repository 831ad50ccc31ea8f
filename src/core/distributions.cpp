// Normal and chi-square functions on Boost.Math with a no-throw policy.
#include "core/distributions.hpp"

#include <cmath>
#include <limits>

#include "core/boost_math.hpp"

namespace qx::core {

namespace {
namespace bp = boost::math::policies;
using NoThrow = bp::policy<bp::domain_error<bp::ignore_error>, bp::overflow_error<bp::ignore_error>,
                           bp::underflow_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>>;
constexpr double kSqrt2 = 1.4142135623730951;
}  // namespace

double normal_cdf(double x) { return 0.5 * std::erfc(-x / kSqrt2); }

double normal_quantile(double p) {
  if (std::isnan(p)) return p;
  if (p <= 0.0) return -std::numeric_limits<double>::infinity();
  if (p >= 1.0) return std::numeric_limits<double>::infinity();
  return -kSqrt2 * boost::math::erfc_inv(2.0 * p, NoThrow());
}

double chi_squared_upper_tail(double x, double df) {
  if (std::isnan(x) || std::isnan(df)) return std::numeric_limits<double>::quiet_NaN();
  if (x == std::numeric_limits<double>::infinity()) return 0.0;
  // Q directly: 1 - P loses every digit once P rounds to 1 (near x = 75 on
  // one degree of freedom) and a share of them well before.
  return boost::math::gamma_q(df / 2.0, x / 2.0, NoThrow());
}

}  // namespace qx::core
