// Grids of the parameter of interest for scans.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::inference {

// start + i * (stop - start) / (points - 1) for i = 0 .. points - 1 (points >= 2).
std::vector<double> even_grid(double start, double stop, std::uint64_t points);

}  // namespace qx::inference
