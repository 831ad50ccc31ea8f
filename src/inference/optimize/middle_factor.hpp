// The middle matrix of the compact limited-memory BFGS form (see
// compact_lbfgs.hpp), B = theta I - W M W^T with W = [Y, theta S] and
// M = K^-1, K = [[-D, L^T], [L, theta S^T S]], and the inverse of B in its
// own compact form (Byrd, Nocedal and Schnabel 1994, eq. 2.6 and 3.5),
// H = I / theta + [S, Y / theta] C [S^T; Y^T / theta] with
// C = [[R^-T (D + Y^T Y / theta) R^-1, -R^-T], [-R^-1, 0]] and R the upper
// triangle of S^T Y.
//
// Neither M nor C is formed. M is applied through the Cholesky factor of the
// Schur complement T = theta S^T S + L D^-1 L^T (positive definite whenever
// the pairs are), C through triangular solves with R: a few products of the
// pair count's square per application, and the factor at a sixth of its cube
// each time the pairs or theta change.
//
// Thread safety: an object belongs to one quasi-Newton model on one thread.
#pragma once

#include <cstddef>
#include <vector>

#include "inference/optimize/pivoted_solve.hpp"

namespace qx::inference::detail {

class MiddleFactor {
 public:
  // Factors T for the c pairs whose products are s_i . y_j in sy, s_i . s_j
  // in ss and y_i . y_j in yy (column-major, leading dimension ld; the
  // matrices stay the caller's and must outlive the calls below). False
  // when T is not positive definite to rounding (or not finite).
  bool factor(const double* sy, const double* ss, const double* yy, std::size_t ld, std::size_t c, double theta,
              SolveKernels kernels = SolveKernels::Best);

  // out = M v for v = [v_Y; v_S] (2c entries, the Y block first, as W's
  // columns), out laid out alike. v and out must not overlap.
  void times_middle(const double* v, double* out);

  // For a = S^T v and b = Y^T v: `top` and `u` (c entries each) with
  // H v = v / theta + S top - Y u / theta.
  void inverse_parts(const double* a, const double* b, double* top, double* u);

  // The block H_AA of H for the rows A whose entries of S and Y are the
  // columns of sa and ya (c x count, column-major, leading dimension c): into
  // h (count x count, column-major).
  void inverse_block(const double* sa, const double* ya, std::size_t count, double* h);

  std::size_t size() const { return c_; }

 private:
  double r(std::size_t i, std::size_t j) const { return sy_[i + j * ld_]; }
  void solve_r(double* v) const;             // v = R^-1 v
  void solve_rt(double* v) const;            // v = R^-T v
  void yy_times(const double* v, double* out) const;  // out = Y^T Y v

  const double* sy_ = nullptr;
  const double* yy_ = nullptr;
  std::size_t ld_ = 0;
  std::size_t c_ = 0;
  double theta_ = 1.0;
  std::vector<double> dinv_;  // 1 / s_i . y_i
  std::vector<double> ld_mat_;  // L D^-1 (c x c)
  std::vector<double> chol_;  // lower Cholesky factor of T (c x c)
  std::vector<double> t1_, t2_, t3_;
  std::vector<double> us_, ps_;
};

// Solves the count x count symmetric positive definite system h z = b in
// place by its Cholesky factor (h overwritten by it, only the lower triangle
// read). False when h is not positive definite to rounding.
bool cholesky_solve(double* h, std::size_t count, double* b);

}  // namespace qx::inference::detail
