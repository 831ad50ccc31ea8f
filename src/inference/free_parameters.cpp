// Moved and held parameters of a fit.
#include "inference/free_parameters.hpp"

namespace qx::inference {

std::vector<std::size_t> free_parameter_indices(std::span<const Bound> bounds, std::size_t n) {
  std::vector<std::size_t> free;
  free.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The comparison is exact, so bounds that differ by one rounding step still count as moved.
    if (i < bounds.size() && bounds[i].first == bounds[i].second) continue;
    free.push_back(i);
  }
  return free;
}

std::vector<double> spread_free(std::span<const double> values, std::span<const std::size_t> free, std::size_t n) {
  std::vector<double> out(n, 0.0);
  // Needs at least free.size() values and indices below n.
  for (std::size_t k = 0; k < free.size(); ++k) out[free[k]] = values[k];
  return out;
}

std::vector<double> spread_free_matrix(std::vector<double> m, std::span<const std::size_t> free, std::size_t n) {
  const std::size_t k = free.size();
  // With distinct indices below n, k == n means free is 0 to n - 1, so nothing has to shift.
  if (k == n) return m;
  std::vector<double> out(n * n, 0.0);
  for (std::size_t c = 0; c < k; ++c) {
    // For n = 3 and free = {0, 2}, m[2] (row 0, column 1) lands in out[6], row 0, column 2.
    for (std::size_t r = 0; r < k; ++r) out[free[c] * n + free[r]] = m[c * k + r];
  }
  return out;
}

}  // namespace qx::inference
