// The symmetric eigen-decompositions of the time-series models (Eigen's
// self-adjoint solver).
#include <Eigen/Eigenvalues>

#include "timeseries/eigen_internal.hpp"

namespace qx::timeseries::detail {

namespace {

// Copies entry by entry through both index operators, so the result does not depend on the two
// types sharing a storage order.
Eigen::MatrixXd to_eigen(MatrixView c) {
  Eigen::MatrixXd m(c.rows, c.cols);
  for (std::size_t i = 0; i < c.rows; ++i) {
    for (std::size_t j = 0; j < c.cols; ++j) m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = c(i, j);
  }
  return m;
}

}  // namespace

SymmetricEigen symmetric_eigen(MatrixView c) {
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(to_eigen(c), Eigen::ComputeEigenvectors);
  SymmetricEigen out;
  const auto n = static_cast<Eigen::Index>(c.rows);
  out.values.resize(c.rows);
  out.vectors = Matrix(c.rows, c.rows);
  for (Eigen::Index i = 0; i < n; ++i) {
    // Eigen returns the eigenvalues of a self-adjoint matrix in increasing order, which gives the
    // ascending order the header promises without a sort here.
    out.values[static_cast<std::size_t>(i)] = solver.eigenvalues()(i);
    for (Eigen::Index j = 0; j < n; ++j) {
      // Row j, column i: each eigenvector stays a column, paired with values[i]. Eigen scales it
      // to unit length, but its sign is arbitrary.
      out.vectors(static_cast<std::size_t>(j), static_cast<std::size_t>(i)) = solver.eigenvectors()(j, i);
    }
  }
  return out;
}

std::vector<double> symmetric_eigenvalues(MatrixView c) {
  // Without ComputeEigenvectors the solver skips the vectors, which saves work; eigenvectors()
  // must not be called on it.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(to_eigen(c), Eigen::EigenvaluesOnly);
  std::vector<double> out(c.rows);
  for (std::size_t i = 0; i < c.rows; ++i) out[i] = solver.eigenvalues()(static_cast<Eigen::Index>(i));
  return out;
}

}  // namespace qx::timeseries::detail
