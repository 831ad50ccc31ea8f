// Dense-matrix helpers; see linalg.hpp.
#include "translate/simplified/linalg.hpp"

#include <algorithm>
#include <cmath>

namespace qx::translate::simplified {

core::CoreResult<Eigen::MatrixXd> matrix_from_rows(const Rows& rows) {
  if (rows.empty()) return Eigen::MatrixXd(0, 0);
  const std::size_t cols = rows.front().size();
  Eigen::MatrixXd m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != cols) return core::fail(core::CoreError::validation("matrix rows must have equal length"));
    for (std::size_t j = 0; j < cols; ++j) m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = rows[i][j];
  }
  return m;
}

Rows matrix_to_rows(const Eigen::MatrixXd& m) {
  Rows rows(static_cast<std::size_t>(m.rows()));
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    auto& row = rows[static_cast<std::size_t>(i)];
    row.resize(static_cast<std::size_t>(m.cols()));
    for (Eigen::Index j = 0; j < m.cols(); ++j) row[static_cast<std::size_t>(j)] = m(i, j);
  }
  return rows;
}

double semidefinite_tolerance(const Eigen::VectorXd& eigenvalues) {
  double largest = 0.0;
  for (Eigen::Index k = 0; k < eigenvalues.size(); ++k) largest = std::max(largest, std::fabs(eigenvalues[k]));
  return std::max(1e-10, 1e-12 * largest);
}

}  // namespace qx::translate::simplified
