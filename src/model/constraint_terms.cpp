// The table of ln Gamma(n + 1) for whole counts.
#include "model/constraint_terms.hpp"

#include <array>

namespace qx::model::detail {

namespace {
// Serves ln Gamma(n + 1) from a table built on first use, falling back to direct evaluation for
// other counts.
constexpr std::size_t kTableSize = 4096;

const std::array<double, kTableSize>& table() {
  static const std::array<double, kTableSize> t = [] {
    std::array<double, kTableSize> v{};
    for (std::size_t i = 0; i < kTableSize; ++i) v[i] = ln_gamma(static_cast<double>(i) + 1.0);
    return v;
  }();
  return t;
}
}  // namespace

double ln_gamma_count(double n) {
  // NaN fails both comparisons, so it never reaches the integer cast.
  if (n >= 0.0 && n < static_cast<double>(kTableSize)) {
    const auto i = static_cast<std::size_t>(n);
    // 2.5 truncates to 2 and is rejected here.
    if (static_cast<double>(i) == n) return table()[i];
  }
  return ln_gamma(n + 1.0);
}

}  // namespace qx::model::detail
