// Covariate rows to a row-major buffer.
#include "survival/numeric_helpers.hpp"

#include <cmath>
#include <string>

namespace qx::survival {

// Copies the rows one after another into a single buffer, so that value j of row r lands at r * p
// + j, and stops at the first bad row.
core::CoreResult<std::vector<double>> flatten_rows(std::span<const std::vector<double>> rows, std::size_t p) {
  std::vector<double> flat;
  flat.reserve(rows.size() * p);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != p) {
      return core::fail(core::CoreError::validation("X must be rectangular: row " + std::to_string(r) + " has len " +
                                                    std::to_string(rows[r].size()) + ", expected " +
                                                    std::to_string(p)));
    }
    for (double v : rows[r]) {
      // Checked row by row, so a NaN in row 0 is reported before a wrong length in row 1.
      if (!std::isfinite(v)) return core::fail(core::CoreError::validation("X must contain only finite values"));
      flat.push_back(v);
    }
  }
  return flat;
}

}  // namespace qx::survival
