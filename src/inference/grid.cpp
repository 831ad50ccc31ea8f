// Even grids.
#include "inference/grid.hpp"

namespace qx::inference {

std::vector<double> even_grid(double start, double stop, std::uint64_t points) {
  std::vector<double> grid;
  grid.reserve(points);
  const double step = (stop - start) / static_cast<double>(points - 1);
  // Multiplying by i avoids the rounding build-up of repeated addition; 0 to 2 in 5 points steps
  // by 0.5.
  for (std::uint64_t i = 0; i < points; ++i) grid.push_back(start + static_cast<double>(i) * step);
  return grid;
}

}  // namespace qx::inference
