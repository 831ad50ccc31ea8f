// What an objective gets when it does not supply its own: the gradient by
// central differences, the value and gradient at one point by the two
// calls, and the look along one coordinate by a whole evaluation.
#include <algorithm>
#include <cmath>

#include "inference/optimize/optimizer.hpp"

namespace qx::inference {

// The defaults form chains that end in value(): value_and_gradient calls gradient_into, which
// calls gradient, which takes differences. The links are virtual, so an override of gradient alone
// also serves the other two, while an override of gradient_into alone leaves gradient on
// differences. The first failed evaluation ends a call with its error.
CoreResult<std::vector<double>> ObjectiveFunction::gradient(std::span<const double> x) {
  return central_difference_gradient(*this, x);
}

CoreResult<void> ObjectiveFunction::gradient_into(std::span<const double> x, std::vector<double>& out) {
  auto g = gradient(x);
  if (!g) return core::fail(g.error());
  out = std::move(*g);
  return {};
}

CoreResult<double> ObjectiveFunction::value_and_gradient(std::span<const double> x, std::vector<double>& out) {
  auto v = value(x);
  if (!v) return v;
  if (auto g = gradient_into(x, out); !g) return core::fail(g.error());
  return v;
}

CoreResult<void> ObjectiveFunction::values_along(std::span<const double> x, std::size_t index,
                                                 std::span<const double> to, std::span<double> out) {
  std::vector<double> moved(x.begin(), x.end());
  // Stops at the shorter span; after a failure, the entries of out already written stay.
  for (std::size_t k = 0; k < to.size() && k < out.size(); ++k) {
    // An index past the end moves nothing, so out then repeats the value at x.
    if (index < moved.size()) moved[index] = to[k];
    auto v = value(moved);
    if (!v) return core::fail(v.error());
    out[k] = *v;
  }
  return {};
}

CoreResult<double> ObjectiveFunction::value_along(std::span<const double> x, std::size_t index, double to) {
  double v = 0.0;
  if (auto ok = values_along(x, index, std::span<const double>(&to, 1), std::span<double>(&v, 1)); !ok) {
    return core::fail(ok.error());
  }
  return v;
}

CoreResult<std::vector<double>> central_difference_gradient(ObjectiveFunction& objective, std::span<const double> x) {
  std::vector<double> g(x.size());
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Relative step with an absolute floor: x = 250 gives h = 2.5e-6, x = 0.001 gives 1e-8. Bounds
    // are not consulted, so x[i] ± h may cross one.
    const double h = std::max(std::fabs(x[i]), 1.0) * 1e-8;
    xp[i] = x[i] + h;
    auto fp = objective.value(xp);
    if (!fp) return core::fail(fp.error());
    xp[i] = x[i] - h;
    auto fm = objective.value(xp);
    if (!fm) return core::fail(fm.error());
    // Restored from x, so later coordinates are differenced from the exact point.
    xp[i] = x[i];
    g[i] = (*fp - *fm) / (2.0 * h);
  }
  return g;
}

}  // namespace qx::inference
