// Statistical functions of the combination engine; see statistics.hpp.
#include "combination/statistics.hpp"

#include <cmath>
#include <limits>

#include "core/boost_math.hpp"
#include "core/distributions.hpp"
#include "core/number_text.hpp"

namespace qx::combination {

namespace {
namespace bp = boost::math::policies;
using NoThrow = bp::policy<bp::domain_error<bp::ignore_error>, bp::overflow_error<bp::ignore_error>,
                           bp::underflow_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>>;
}  // namespace

// The negated test also turns away a NaN p, which compares false with everything.
double chi2_quantile_one_dof(double p) {
  if (!(p > 0.0 && p < 1.0)) return std::numeric_limits<double>::quiet_NaN();
  // A chi-square with one degree of freedom is a gamma variable of shape 1/2 and scale 2, hence
  // the factor 2. For p = 0.6827 the result is about 1.
  return 2.0 * boost::math::gamma_p_inv(0.5, p, NoThrow());
}

// The tail left out is split evenly: a level of 0.95 asks for the 0.975 quantile, about 1.96.
double two_sided_normal_quantile(double ci_level) { return core::normal_quantile((1.0 + ci_level) / 2.0); }

std::uint64_t gof_degrees_of_freedom(std::uint64_t n_measurements) {
  // The count is unsigned, so 0 - 1 would wrap to a huge number.
  return n_measurements == 0 ? 0 : n_measurements - 1;
}

std::optional<double> gof_p_value(std::uint64_t n_measurements, std::uint64_t df, double chi2) {
  if (n_measurements < 2) return std::nullopt;
  if (chi2 <= 0.0) return 1.0;
  return core::chi_squared_upper_tail(chi2, static_cast<double>(df));
}

std::string message_number(double x) { return core::format_shortest(x); }

}  // namespace qx::combination
