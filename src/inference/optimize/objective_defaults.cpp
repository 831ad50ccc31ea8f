// What an objective gets when it does not supply its own: the gradient by
// central differences, and the look along one coordinate by a whole
// evaluation.
#include <algorithm>
#include <cmath>

#include "inference/optimize/optimizer.hpp"

namespace qx::inference {

CoreResult<std::vector<double>> ObjectiveFunction::gradient(std::span<const double> x) {
  return central_difference_gradient(*this, x);
}

CoreResult<double> ObjectiveFunction::value_along(std::span<const double> x, std::size_t index, double to) {
  std::vector<double> moved(x.begin(), x.end());
  if (index < moved.size()) moved[index] = to;
  return value(moved);
}

CoreResult<std::vector<double>> central_difference_gradient(ObjectiveFunction& objective, std::span<const double> x) {
  std::vector<double> g(x.size());
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double h = std::max(std::fabs(x[i]), 1.0) * 1e-8;
    xp[i] = x[i] + h;
    auto fp = objective.value(xp);
    if (!fp) return core::fail(fp.error());
    xp[i] = x[i] - h;
    auto fm = objective.value(xp);
    if (!fm) return core::fail(fm.error());
    xp[i] = x[i];
    g[i] = (*fp - *fm) / (2.0 * h);
  }
  return g;
}

}  // namespace qx::inference
