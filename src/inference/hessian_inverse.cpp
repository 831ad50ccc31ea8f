// The inverse of a fit's Hessian: Cholesky with a growing ridge, then LU,
// and the diagonal approximation used when there is none.
#include <algorithm>
#include <cmath>

#include <Eigen/LU>

#include "inference/hessian_blocked.hpp"
#include "inference/hessian_internal.hpp"

namespace qx::inference {

namespace {

// Cholesky factorisation W = U^T U of the upper triangle of w in place (w
// then holds U in its upper part; the strict lower part is not touched);
// false when a pivot is not strictly positive. The blocked factorisation
// stops at a non-positive pivot but lets a NaN one through; a factor with a
// non-finite or non-positive diagonal entry is refused as well, so NaN pivots
// fail too.
bool cholesky_upper_checked(Eigen::Ref<Eigen::MatrixXd> w) {
  if (!detail::blocked_cholesky_upper(w)) return false;
  for (Eigen::Index j = 0; j < w.rows(); ++j) {
    if (!(w(j, j) > 0.0) || !std::isfinite(w(j, j))) return false;
  }
  return true;
}

}  // namespace

namespace detail {

HessianInversion invert_symmetric_in_place(Eigen::MatrixXd& h, std::size_t n, std::vector<double>& out) {
  const auto dim = static_cast<Eigen::Index>(n);
  HessianInversion status;
  out.assign(n * n, 0.0);
  if (n == 0) {
    status.inverted = true;
    return status;
  }
  if (h.rows() != dim || h.cols() != dim) h = h.topLeftCorner(dim, dim).eval();
  Eigen::MatrixXd& hh = h;
  double s = 1.0;
  for (Eigen::Index i = 0; i < dim; ++i) {
    const double d = std::fabs(hh(i, i));
    if (!std::isnan(d)) s = std::max(s, d);
  }
  const Eigen::VectorXd h_diag = hh.diagonal();
  Eigen::VectorXd diag = h_diag;  // the diagonal of W = H + ridge
  auto restore = [&](const Eigen::VectorXd& d) {
    mirror_lower_into_upper(hh);
    hh.diagonal() = d;
  };
  Eigen::Map<Eigen::MatrixXd> c(out.data(), dim, dim);
  double ridge = 0.0;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    restore(diag);
    if (cholesky_upper_checked(hh)) {
      inverse_from_cholesky(hh, c);
      restore(h_diag);
      status.inverted = true;
      status.ridge = ridge;
      return status;
    }
    if (attempt == 10) break;
    const double next = ridge == 0.0 ? 1e-9 * s : 10.0 * ridge;
    for (Eigen::Index i = 0; i < dim; ++i) diag(i) += next - ridge;
    ridge = next;
  }
  status.ridge = ridge;
  restore(diag);
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(hh);
  restore(h_diag);
  const Eigen::MatrixXd& f = lu.matrixLU();
  for (Eigen::Index i = 0; i < dim; ++i) {
    if (f(i, i) == 0.0 || !std::isfinite(f(i, i))) return status;
  }
  c = lu.inverse();
  for (Eigen::Index i = 0; i < dim; ++i) {
    if (!positive_finite(c(i, i))) return status;
  }
  status.inverted = true;
  return status;
}

}  // namespace detail

std::optional<Eigen::MatrixXd> invert_hessian(const Eigen::MatrixXd& h, std::size_t n) {
  std::vector<double> c;
  if (!invert_hessian_into(h, n, c).inverted) return std::nullopt;
  const auto dim = static_cast<Eigen::Index>(n);
  return Eigen::MatrixXd(Eigen::Map<const Eigen::MatrixXd>(c.data(), dim, dim));
}

HessianInversion invert_hessian_into(const Eigen::MatrixXd& h, std::size_t n, std::vector<double>& out) {
  // Only the lower triangle and the diagonal of h are read, as by a Cholesky
  // factorisation of its lower part.
  const auto dim = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd w = h.topLeftCorner(dim, dim);
  return detail::invert_symmetric_in_place(w, n, out);
}

std::vector<double> diagonal_uncertainties(const Eigen::MatrixXd& h, std::size_t n) {
  std::vector<double> u(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = std::fabs(h(i, i));
    const double m = std::isnan(d) ? 1e-12 : std::max(d, 1e-12);
    u[i] = 1.0 / std::sqrt(m);
  }
  return u;
}

}  // namespace qx::inference
