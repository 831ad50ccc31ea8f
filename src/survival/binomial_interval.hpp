// The exact (Clopper-Pearson) confidence interval of a binomial proportion:
// Clopper, Pearson, Biometrika 26 (1934) 404. The bounds are quantiles of
// Beta distributions, lower = B^-1(a/2; k, n - k + 1) and upper =
// B^-1(1 - a/2; k + 1, n - k) with a = 1 - level; lower is 0 at k = 0 and
// upper is 1 at k = n. It keeps its coverage where p +- z se does not: with
// no event the normal interval is [0, 0], the exact one [0, 1 - (a/2)^(1/n)].
#pragma once

#include <cstdint>
#include <utility>

namespace qx::survival {

// (lower, upper) for k events in n trials; (0, 1) for n = 0.
// REQUIRES: k <= n and 0 < level < 1.
std::pair<double, double> clopper_pearson_interval(std::uint64_t k, std::uint64_t n, double level);

}  // namespace qx::survival
