// The tabulated inverse-distribution sampler.
#include "unbinned/pdf/grid_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "unbinned/pdf/common.hpp"

namespace qx::unbinned::pdf {

// Draws n values by inverting a tabulated cumulative distribution. The density is evaluated once
// per grid point, the trapezoid sums are divided by their total so that the table runs from 0 to
// 1, and each uniform is mapped back to x through it. The event loop therefore never calls the
// density.
core::CoreResult<EventStore> grid_inverse_sample(const std::string& observable, double low, double high, int k,
                                                 const std::function<double(double)>& density, std::uint64_t n,
                                                 RandomGenerator& rng, std::string_view non_positive_message) {
  const std::size_t points = static_cast<std::size_t>(k);
  const double dx = (high - low) / static_cast<double>(k - 1);
  std::vector<double> x(points), y(points), table(points);
  for (std::size_t i = 0; i < points; ++i) {
    x[i] = static_cast<double>(i) * dx + low;
    y[i] = density(x[i]);
  }
  table[0] = 0.0;
  for (std::size_t i = 1; i < points; ++i) {
    const double trapezoid = 0.5 * (y[i - 1] + y[i]) * dx;
    // A NaN trapezoid adds nothing.
    table[i] = table[i - 1] + (trapezoid > 0.0 ? trapezoid : 0.0);
  }
  const double total = table.back();
  // An infinite density value passes the trapezoid test and is caught here, as is a density that
  // is zero on the whole grid.
  if (!(std::isfinite(total) && total > 0.0)) {
    return core::fail(core::CoreError::computation(std::string(non_positive_message)));
  }
  for (double& t : table) t /= total;

  std::vector<double> values;
  values.reserve(n);
  for (std::uint64_t e = 0; e < n; ++e) {
    const double u = detail::uniform(rng);
    const std::size_t j = static_cast<std::size_t>(std::lower_bound(table.begin(), table.end(), u) - table.begin());
    double v;
    if (j == 0) {
      v = x[0];
    } else if (j > points - 1) {
      v = x[points - 1];
    } else {
      v = x[j - 1];
      // With x = {0, 1, 2}, table = {0, 0.25, 1} and u = 0.4, j is 2 and v = 1 + 0.15 / 0.75 =
      // 1.2.
      if (table[j - 1] < table[j]) v += (x[j] - x[j - 1]) * (u - table[j - 1]) / (table[j] - table[j - 1]);
    }
    values.push_back(detail::clamp_to(v, low, high));
  }
  return detail::single_column_store(observable, low, high, std::move(values));
}

}  // namespace qx::unbinned::pdf
