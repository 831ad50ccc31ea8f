// Poisson counts of the main bins alone and the order statistics of an ensemble.
#include "inference/toys.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/rng/chacha.hpp"

namespace qx::inference {

CoreResult<std::vector<double>> generate_poisson_toy(std::span<const double> expected, std::uint64_t seed) {
  core::rng::ChaCha12 rng(seed);
  return draw_poisson_counts(rng, expected);
}

double tail_fraction(std::span<const double> sorted, double x) {
  if (sorted.empty()) return 0.0;
  // Lands on the first entry equal to x, so ties count towards the tail, as with >= in count_toys;
  // the list must be ascending. For {1, 2, 2, 5} and x = 2, k = 3 and the result is 4/5.
  const auto first = std::lower_bound(sorted.begin(), sorted.end(), x);
  const auto k = static_cast<double>(sorted.end() - first);
  return (k + 1.0) / (static_cast<double>(sorted.size()) + 1.0);
}

double quantile_sorted(std::span<const double> sorted, double p) {
  if (sorted.empty() || std::isnan(p)) return std::numeric_limits<double>::quiet_NaN();
  // Clamping p here, after the NaN check, keeps both indices below within the list.
  if (p <= 0.0) return sorted.front();
  if (p >= 1.0) return sorted.back();
  // Fractional rank: for {1, 2, 4, 8} and p = 0.5, h = 1.5, giving 2 + (4 - 2) * 0.5 = 3.
  const double h = p * static_cast<double>(sorted.size() - 1);
  const double lo = std::floor(h);
  const double hi = std::ceil(h);
  const auto ilo = static_cast<std::size_t>(lo);
  const auto ihi = static_cast<std::size_t>(hi);
  if (ilo == ihi) return sorted[ilo];
  return sorted[ilo] + (sorted[ihi] - sorted[ilo]) * (h - lo);
}

}  // namespace qx::inference
