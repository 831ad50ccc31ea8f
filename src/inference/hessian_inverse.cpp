// The inverse of a fit's Hessian: Cholesky with a growing ridge, then LU,
// and the diagonal approximation used when there is none.
//
// The Cholesky factor and the inverse from it are Eigen's below
// kLapackFrom parameters, and above it LAPACK's blocked dpotrf and dpotri
// from the serial OpenBLAS, which the first such inversion of the process
// loads (its kernels choose their vector instructions when the program
// runs, several times as fast as Eigen's portable build there). The program
// loader then maps and relocates OpenBLAS and its Fortran runtime only for
// a process that inverts a large Hessian, not at every start. Both run on
// one thread and give the same numbers for a matrix whatever the worker
// count of the process (a fit on a pool worker and one on the main thread
// agree). Where OpenBLAS cannot be loaded Eigen inverts every size. The
// pivoted LU fallback for matrices that stay indefinite under every ridge is
// Eigen's.
#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Cholesky>
#include <Eigen/LU>

#include "core/shared_library.hpp"
#include "inference/hessian_blocked.hpp"
#include "inference/hessian_internal.hpp"

namespace qx::inference {

namespace {

// From this many parameters on, LAPACK's factorisation: below it Eigen's is
// faster than loading the library and about as fast as LAPACK's.
constexpr Eigen::Index kLapackFrom = 256;

// LAPACK (Fortran calling convention, 32-bit integers as the serial OpenBLAS
// builds them), bound from the library on first use; null members when it
// could not be loaded.
struct Lapack {
  using Factor = void(const char* uplo, const int* n, double* a, const int* lda, int* info);
  Factor* dpotrf = nullptr;
  Factor* dpotri = nullptr;
};

const Lapack& lapack() {
  static const Lapack bound = [] {
    Lapack l;
    static core::LibraryBinder library(TARVELIN_OPENBLAS_SERIAL_LIBRARY);
    library.bind(l.dpotrf, "dpotrf_");
    library.bind(l.dpotri, "dpotri_");
    if (library.error()) l = Lapack{};
    return l;
  }();
  return bound;
}

// The factor's diagonal holds only positive finite values (a NaN pivot
// passes both factorisations' own test).
bool factor_diagonal_positive(Eigen::Map<Eigen::MatrixXd> c) {
  for (Eigen::Index j = 0; j < c.rows(); ++j) {
    if (!(c(j, j) > 0.0) || !std::isfinite(c(j, j))) return false;
  }
  return true;
}

// The lower triangle of W = H + ridge D into c (D the diagonal of
// ridge_scale); its factor W = L L^T, then W^-1 from L, both in the lower
// triangle of c, mirrored into the upper one. False when a pivot is not
// strictly positive or the factor's diagonal holds a value that is not
// finite.
bool cholesky_inverse(const Eigen::MatrixXd& h, double ridge, const Eigen::VectorXd& ridge_scale,
                      Eigen::Map<Eigen::MatrixXd> c) {
  const Eigen::Index n = c.rows();
  for (Eigen::Index j = 0; j < n; ++j) {
    c.col(j).tail(n - j) = h.col(j).tail(n - j);
    c(j, j) += ridge * ridge_scale(j);
  }
  const Lapack& l = n >= kLapackFrom ? lapack() : Lapack{};
  if (l.dpotrf != nullptr && l.dpotri != nullptr) {
    const int dim = static_cast<int>(n);
    int info = 0;
    l.dpotrf("L", &dim, c.data(), &dim, &info);
    if (info != 0 || !factor_diagonal_positive(c)) return false;
    l.dpotri("L", &dim, c.data(), &dim, &info);
    if (info != 0) return false;
    detail::mirror_lower_into_upper(c);
    return true;
  }
  Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(c);
  if (llt.info() != Eigen::Success || !factor_diagonal_positive(c)) return false;
  Eigen::MatrixXd inverse = Eigen::MatrixXd::Identity(n, n);
  llt.solveInPlace(inverse);
  // The lower triangle, mirrored: symmetric to the bit, as LAPACK's is.
  c.triangularView<Eigen::Lower>() = inverse.triangularView<Eigen::Lower>();
  detail::mirror_lower_into_upper(c);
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
    status.positive_definite = true;
    return status;
  }
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) return status;
  if (h.rows() != dim || h.cols() != dim) h = h.topLeftCorner(dim, dim).eval();
  // The ridge of each diagonal entry is a fraction of that entry, |H_ii|, so
  // that it does not depend on the parameter's unit (a ridge of one scale
  // for all, max(1, max |H_ii|), is a thousand standard errors of a
  // parameter in units of 1e-6 of its spread, or none at all of one in
  // units of 1e6). An entry that is 0 or not finite takes that one scale.
  double s = 1.0;
  for (Eigen::Index i = 0; i < dim; ++i) {
    const double d = std::fabs(h(i, i));
    if (!std::isnan(d)) s = std::max(s, d);
  }
  Eigen::VectorXd ridge_scale(dim);
  for (Eigen::Index i = 0; i < dim; ++i) {
    const double d = std::fabs(h(i, i));
    ridge_scale(i) = d > 0.0 && std::isfinite(d) ? d : s;
  }
  Eigen::Map<Eigen::MatrixXd> c(out.data(), dim, dim);
  double ridge = 0.0;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    if (cholesky_inverse(h, ridge, ridge_scale, c)) {
      status.inverted = true;
      status.ridge = ridge;
      status.positive_definite = attempt == 1;
      return status;
    }
    if (attempt == 10) break;
    ridge = ridge == 0.0 ? 1e-9 : 10.0 * ridge;
  }
  status.ridge = ridge;
  // The LU of the last ridged matrix, formed from the lower triangle as the
  // factorisations read it.
  mirror_lower_into_upper(h);
  const Eigen::VectorXd h_diag = h.diagonal();
  h.diagonal() += ridge * ridge_scale;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(h);
  h.diagonal() = h_diag;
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
