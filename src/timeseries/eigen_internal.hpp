// Symmetric eigen-decompositions for the time-series sources, behind a
// declaration-only header so that Eigen stays inside one source file.
#pragma once

#include <vector>

#include "timeseries/matrix.hpp"

namespace qx::timeseries::detail {

struct SymmetricEigen {
  std::vector<double> values;  // ascending
  Matrix vectors;              // column i belongs to values[i]
};

// Eigenvalues (ascending) and eigenvectors of the symmetric matrix `c`; only
// its lower triangle is read.
SymmetricEigen symmetric_eigen(MatrixView c);

// Eigenvalues only, ascending.
std::vector<double> symmetric_eigenvalues(MatrixView c);

}  // namespace qx::timeseries::detail
