// The exact binomial interval; see binomial_interval.hpp.
#include "survival/binomial_interval.hpp"

#include "core/boost_math.hpp"

#include <boost/math/special_functions/beta.hpp>

namespace qx::survival {

namespace {
namespace bp = boost::math::policies;
using BinomialNoThrow = bp::policy<bp::domain_error<bp::ignore_error>, bp::overflow_error<bp::ignore_error>,
                                   bp::underflow_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>>;
}  // namespace

std::pair<double, double> clopper_pearson_interval(std::uint64_t k, std::uint64_t n, double level) {
  if (n == 0) return {0.0, 1.0};
  // Half the error probability goes to each side. For k = 0, n = 10 and level 0.95 the tail is
  // 0.025, and the upper bound is 1 - 0.025^(1/10), about 0.31.
  const double tail = 0.5 * (1.0 - level);
  const double events = static_cast<double>(k);
  const double others = static_cast<double>(n - k);
  // The ends are set directly because a Beta shape parameter must be positive: k = 0 here, or n -
  // k = 0 below, would make one zero.
  const double lower = k == 0 ? 0.0 : boost::math::ibeta_inv(events, others + 1.0, tail, BinomialNoThrow());
  const double upper = k == n ? 1.0 : boost::math::ibeta_inv(events + 1.0, others, 1.0 - tail, BinomialNoThrow());
  return {lower, upper};
}

}  // namespace qx::survival
