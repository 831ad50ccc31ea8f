// Small dense kernels of the time-series recursions, over row-major storage.
// Sums run over the inner index in increasing order, starting from zero, so
// one product always gives the same bits. The Cholesky factorisation fails as
// soon as a pivot is not strictly positive (NaN included) and accepts an
// infinite pivot. Internal to the time-series sources.
#pragma once

#include <cmath>
#include <cstddef>

namespace qx::timeseries::dense {

// C (r x c) = A (r x k) * B (k x c).
// Each entry is accumulated over l = 0 .. k-1 in order; the loops run row by
// row so that the innermost loop walks contiguous memory.
inline void matmul(const double* a, std::size_t r, std::size_t k, const double* b, std::size_t c, double* out) {
  for (std::size_t i = 0; i < r; ++i) {
    double* oi = out + i * c;
    for (std::size_t j = 0; j < c; ++j) oi[j] = 0.0;
    for (std::size_t l = 0; l < k; ++l) {
      const double ail = a[i * k + l];
      const double* bl = b + l * c;
      for (std::size_t j = 0; j < c; ++j) oi[j] += ail * bl[j];
    }
  }
}

// C (r x c) = A (r x k) * B^T, B being c x k. Four entries of a row are
// accumulated side by side (independent sums, each in increasing l), which
// keeps the floating-point pipeline busy without changing any sum.
inline void matmul_nt(const double* a, std::size_t r, std::size_t k, const double* b, std::size_t c, double* out) {
  for (std::size_t i = 0; i < r; ++i) {
    const double* ai = a + i * k;
    std::size_t j = 0;
    for (; j + 4 <= c; j += 4) {
      const double* b0 = b + j * k;
      const double* b1 = b0 + k;
      const double* b2 = b1 + k;
      const double* b3 = b2 + k;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (std::size_t l = 0; l < k; ++l) {
        const double x = ai[l];
        s0 += x * b0[l];
        s1 += x * b1[l];
        s2 += x * b2[l];
        s3 += x * b3[l];
      }
      out[i * c + j] = s0;
      out[i * c + j + 1] = s1;
      out[i * c + j + 2] = s2;
      out[i * c + j + 3] = s3;
    }
    for (; j < c; ++j) {
      const double* bj = b + j * k;
      double acc = 0.0;
      for (std::size_t l = 0; l < k; ++l) acc += ai[l] * bj[l];
      out[i * c + j] = acc;
    }
  }
}

// y (r) = A (r x c) * x (c).
inline void matvec(const double* a, std::size_t r, std::size_t c, const double* x, double* y) {
  for (std::size_t i = 0; i < r; ++i) {
    double acc = 0.0;
    for (std::size_t l = 0; l < c; ++l) acc += a[i * c + l] * x[l];
    y[i] = acc;
  }
}

// P <- (P + P^T) * 0.5, element by element (the diagonal is unchanged).
inline void symmetrize(double* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double s = (p[i * n + j] + p[j * n + i]) * 0.5;
      p[i * n + j] = s;
      p[j * n + i] = s;
    }
  }
}

// L L^T = A for the n x n matrix A (only its lower triangle is read); L is
// lower-triangular with zeros above the diagonal. False when a pivot is not
// strictly greater than zero.
inline bool cholesky(const double* a, std::size_t n, double* l) {
  for (std::size_t j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
    if (!(d > 0.0)) return false;
    const double ljj = std::sqrt(d);
    l[j * n + j] = ljj;
    for (std::size_t k = j + 1; k < n; ++k) l[j * n + k] = 0.0;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = s / ljj;
    }
  }
  return true;
}

// Solves L L^T x = b in place (b becomes x).
inline void chol_solve_in_place(const double* l, std::size_t n, double* b) {
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * b[k];
    b[i] = s / l[i * n + i];
  }
  for (std::size_t ii = n; ii-- > 0;) {
    double s = b[ii];
    for (std::size_t k = ii + 1; k < n; ++k) s -= l[k * n + ii] * b[k];
    b[ii] = s / l[ii * n + ii];
  }
}

// Solves L L^T X = B in place for B of n x m (column by column).
inline void chol_solve_columns_in_place(const double* l, std::size_t n, double* b, std::size_t m) {
  for (std::size_t col = 0; col < m; ++col) {
    for (std::size_t i = 0; i < n; ++i) {
      double s = b[i * m + col];
      for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * b[k * m + col];
      b[i * m + col] = s / l[i * n + i];
    }
    for (std::size_t ii = n; ii-- > 0;) {
      double s = b[ii * m + col];
      for (std::size_t k = ii + 1; k < n; ++k) s -= l[k * n + ii] * b[k * m + col];
      b[ii * m + col] = s / l[ii * n + ii];
    }
  }
}

}  // namespace qx::timeseries::dense
