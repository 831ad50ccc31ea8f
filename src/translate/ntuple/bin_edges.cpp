// Bin edge checks; see bin_edges.hpp.
#include "translate/ntuple/bin_edges.hpp"

#include <cmath>

#include "core/number_text.hpp"

namespace qx::translate::ntuple {

// Walks the edges once and words the first fault it meets, counting edges from 1. Finiteness is
// tested before order, so {0, 10, 10} gives "edge 3 (10) is not above edge 2 (10)".
std::optional<std::string> bin_edges_fault(std::span<const double> edges) {
  if (edges.size() < 2) return "fewer than two edges";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (!std::isfinite(edges[i])) return "edge " + std::to_string(i + 1) + " is " + core::format_shortest(edges[i]);
    if (i > 0 && !(edges[i] > edges[i - 1])) {
      return "edge " + std::to_string(i + 1) + " (" + core::format_shortest(edges[i]) + ") is not above edge " +
             std::to_string(i) + " (" + core::format_shortest(edges[i - 1]) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace qx::translate::ntuple
