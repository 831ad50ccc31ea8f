// Inverse with a singularity report.
#include "survival/dense_inverse.hpp"

#include <Eigen/LU>

namespace qx::survival {

namespace {

// Copying into a fixed-size matrix lets Eigen choose its closed-form inverse at compile time. N
// must equal both dimensions of m, which the switch in try_inverse ensures.
template <int N>
std::optional<Eigen::MatrixXd> fixed_inverse(const Eigen::MatrixXd& m) {
  const Eigen::Matrix<double, N, N> a = m;
  Eigen::Matrix<double, N, N> inv;
  bool invertible = false;
  // A threshold of 0: only an exactly zero determinant counts as singular.
  a.computeInverseWithCheck(inv, invertible, 0.0);
  if (!invertible) return std::nullopt;
  return Eigen::MatrixXd(inv);
}

}  // namespace

std::optional<Eigen::MatrixXd> try_inverse(const Eigen::MatrixXd& m) {
  // A non-square matrix gives the same empty result as a singular one.
  if (m.rows() != m.cols()) return std::nullopt;
  switch (m.rows()) {
    // The empty matrix is its own inverse, so this is a success.
    case 0:
      return Eigen::MatrixXd(0, 0);
    case 1:
      return fixed_inverse<1>(m);
    case 2:
      return fixed_inverse<2>(m);
    case 3:
      return fixed_inverse<3>(m);
    case 4:
      return fixed_inverse<4>(m);
    default:
      break;
  }
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(m);
  const Eigen::MatrixXd& f = lu.matrixLU();
  // matrixLU packs both factors; its diagonal holds the pivots of U, because the unit diagonal of
  // L is not stored.
  for (Eigen::Index i = 0; i < f.rows(); ++i) {
    if (f(i, i) == 0.0) return std::nullopt;
  }
  return Eigen::MatrixXd(lu.inverse());
}

}  // namespace qx::survival
