// Dense-matrix helpers; see linalg.hpp.
#include "translate/simplified/linalg.hpp"

#include <algorithm>
#include <cmath>

namespace qx::translate::simplified {

// The first row fixes the width, and each row is checked before its entries are read, so no access
// runs past a short row.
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

namespace {

// Calls f(i, j) for every entry of the strict lower triangle of an n x n
// matrix, in tiles that keep the mirrored entry (j, i) in cache too.
template <class F>
void for_strict_lower_tiled(Eigen::Index n, F&& f) {
  // A tile of 64 x 64 doubles takes 32 KiB. For n = 100 the tiles start at (0, 0), (64, 0) and
  // (64, 64), and each pair is visited once.
  constexpr Eigen::Index kTile = 64;
  for (Eigen::Index j0 = 0; j0 < n; j0 += kTile) {
    for (Eigen::Index i0 = j0; i0 < n; i0 += kTile) {
      const Eigen::Index j_end = std::min(j0 + kTile, n);
      const Eigen::Index i_end = std::min(i0 + kTile, n);
      for (Eigen::Index j = j0; j < j_end; ++j) {
        // In a diagonal tile j + 1 skips the diagonal and everything above it; in the tiles below,
        // i0 is already past j.
        for (Eigen::Index i = std::max(i0, j + 1); i < i_end; ++i) f(i, j);
      }
    }
  }
}

}  // namespace

void mirror_lower(Eigen::MatrixXd& m) {
  // The upper triangle is overwritten without being read, so it may be uninitialised on entry.
  for_strict_lower_tiled(m.rows(), [&m](Eigen::Index i, Eigen::Index j) { m(j, i) = m(i, j); });
}

void symmetrize(Eigen::MatrixXd& m) {
  for_strict_lower_tiled(m.rows(), [&m](Eigen::Index i, Eigen::Index j) {
    // Both entries are read before either is written, so the pair ends up exactly equal.
    const double v = (m(i, j) + m(j, i)) * 0.5;
    m(i, j) = v;
    m(j, i) = v;
  });
  // The same formula as off the diagonal; it returns the entry unchanged unless the doubling
  // overflows.
  for (Eigen::Index i = 0; i < m.rows(); ++i) m(i, i) = (m(i, i) + m(i, i)) * 0.5;
}

Rows symmetric_to_rows(const Eigen::MatrixXd& m) {
  Rows rows;
  rows.reserve(static_cast<std::size_t>(m.cols()));
  // Columns are contiguous in Eigen's default storage, so each is copied in one run as a row. This
  // is the transpose, and equals `m` only because `m` is symmetric.
  for (Eigen::Index i = 0; i < m.cols(); ++i) rows.emplace_back(m.col(i).data(), m.col(i).data() + m.rows());
  return rows;
}

double semidefinite_tolerance(const Eigen::VectorXd& eigenvalues) {
  // Uses magnitudes, so negative eigenvalues count too. A largest magnitude of 1e4 gives a
  // tolerance of 1e-8; up to 100 the fixed 1e-10 applies.
  double largest = 0.0;
  for (Eigen::Index k = 0; k < eigenvalues.size(); ++k) largest = std::max(largest, std::fabs(eigenvalues[k]));
  return std::max(1e-10, 1e-12 * largest);
}

}  // namespace qx::translate::simplified
