#include "viz/garwood.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "core/boost_math.hpp"

namespace qx::viz {

namespace {

// Errors become NaN rather than exceptions.
using Policy =
    boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::promote_double<false>>;

// The two probabilities of the interval, exactly these decimal constants.
constexpr double kLowerP = 0.158655;
constexpr double kUpperP = 0.841345;

// Half the chi-square quantile with k = 2a degrees of freedom is the gamma
// quantile of shape a and unit scale.
double half_chi2_quantile(double p, double half_dof) { return boost::math::gamma_p_inv(half_dof, p, Policy()); }

constexpr double kTwoTo64 = 18446744073709551616.0;

// Above this count the quantiles come from the Cornish-Fisher expansion of
// the gamma distribution, x = a + sqrt(a) z + (z^2 - 1)/3 + (z^3 - 7z)/(36
// sqrt(a)) + O(1/a): the library's regularised gamma loses accuracy above
// its mean for shapes near 1e12 and beyond, while the neglected terms here
// are below 1e-9 from 1e7 on. The expansion gives the distance to the
// count directly, free of cancellation.
constexpr double kExpansionFrom = 1e7;

// sqrt(a) z + (z^2 - 1)/3 + (z^3 - 7z)/(36 sqrt(a)): the quantile minus a.
double quantile_offset(double a, double p) {
  const double z = std::sqrt(2.0) * boost::math::erf_inv(2.0 * p - 1.0, Policy());
  const double s = std::sqrt(a);
  return s * z + (z * z - 1.0) / 3.0 + (z * z * z - 7.0 * z) / (36.0 * s);
}

// (n - lower limit, upper limit - n) of a whole count n.
std::pair<double, double> error_pair(std::uint64_t n) {
  const double nd = static_cast<double>(n);
  if (nd >= kExpansionFrom) {
    return {-quantile_offset(nd, kLowerP), 1.0 + quantile_offset(nd + 1.0, kUpperP)};
  }
  const double lower = n == 0 ? 0.0 : half_chi2_quantile(kLowerP, nd);
  return {n == 0 ? 0.0 : nd - lower, half_chi2_quantile(kUpperP, nd + 1.0) - nd};
}

}  // namespace

GarwoodLimits garwood_limits(std::uint64_t n) {
  const double nd = static_cast<double>(n);
  const auto [lo, hi] = error_pair(n);
  return GarwoodLimits{n == 0 ? 0.0 : nd - lo, nd + hi};
}

CountErrors count_errors(double y) {
  CountErrors e;
  if (std::isfinite(y) && y >= 0.0 && y < kTwoTo64 && std::fabs(y - std::round(y)) <= 1e-9) {
    const auto [lo, hi] = error_pair(static_cast<std::uint64_t>(std::round(y)));
    e.lo = lo;
    e.hi = hi;
    e.integral = true;
    return e;
  }
  const double s = std::isfinite(y) && y > 0.0 ? std::sqrt(y) : std::numeric_limits<double>::quiet_NaN();
  e.lo = s;
  e.hi = s;
  return e;
}

}  // namespace qx::viz
