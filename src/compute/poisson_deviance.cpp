// The sums of Poisson terms relative to the saturated model.
#include <cstdio>
#include <cstdlib>

#include "compute/poisson_internal.hpp"

namespace qx::compute {

// Adds up poisson_deviance_term over the bins, by Kahan summation when compensated is set and
// otherwise in four partial sums; empty inputs give 0.
double poisson_deviance_sum(Bins e, Bins o, bool compensated) {
  if (o.size() != e.size()) {
    std::fputs("qx::compute: Poisson kernel inputs differ in length\n", stderr);
    std::abort();
  }
  const std::size_t n = e.size();
  if (compensated) {
    detail::Kahan k;
    for (std::size_t i = 0; i < n; ++i) k.add(poisson_deviance_term(e[i], o[i]));
    return k.s;
  }
  // For n = 10, blocks is 2: bins 0 to 7 go to acc by index modulo 4, and the last loop adds bins
  // 8 and 9.
  const std::size_t blocks = n / 4;
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t j = 0; j < 4; ++j) acc[j] = acc[j] + poisson_deviance_term(e[4 * b + j], o[4 * b + j]);
  }
  double s = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  for (std::size_t i = 4 * blocks; i < n; ++i) s = s + poisson_deviance_term(e[i], o[i]);
  return s;
}

}  // namespace qx::compute
