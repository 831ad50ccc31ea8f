// The small product kernel; see the header for the order of every sum. No
// FMA contraction is allowed in the build, so a * b + s is always a rounded
// product followed by a rounded sum, in each lane as in the scalar code.
#include "inference/optimize/small_product.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

#include "core/cpu_features.hpp"

namespace qx::inference::detail {

namespace {

using Index = std::ptrdiff_t;

// Eigen's blocking leaves products below this size in every dimension as
// one panel, and takes the coefficient-based product below the second bound.
constexpr std::size_t kOnePanelBound = 48;
constexpr std::size_t kSmallProductBound = 20;
// The largest matrix factor_inverse takes.
constexpr std::ptrdiff_t kMaxInverse = 47;

struct Shape {
  Index rows, cols, depth;
  Index rows4;   // rows in tiles of four
  Index rows2;   // end of the two-row tile (rows4 when there is none)
  Index cols4;   // columns in tiles of four
  Index peeled;  // depth & ~7
};

// The terms of the sums that may be nonzero, [begin, end) in k, for the
// entries of rows [i0, i1) and columns [j0, j1): all of them unless the
// product knows that the others are zero (add_product_skipping). A term
// left out is an exact zero times a finite number; the running sums start
// from +0 and so never become -0, and adding such a term to them changes
// nothing, so the sums are those of the whole range.
struct Terms {
  ZeroTerms zeros = ZeroTerms::None;
  Index depth = 0;
  void range(Index i0, Index i1, Index j0, Index j1, Index& begin, Index& end) const {
    begin = 0;
    end = depth;
    switch (zeros) {
      case ZeroTerms::None:
        break;
      case ZeroTerms::BelowBoth:
        end = std::min({i1 - 1, j1 - 1, depth});
        break;
      case ZeroTerms::AboveColumn:
        begin = std::min(j0 + 1, depth);
        break;
      case ZeroTerms::AboveRow:
        begin = std::min(i0 + 1, depth);
        break;
    }
    if (end < begin) end = begin;
  }
};

// The sequential sum of row i, column j (from zero, increasing k). In the
// packet tiles the running sum is the first operand of each addition, in the
// scalar row the product is (which only decides which NaN comes through).
inline double packet_sum(const double* a, Index lda, const double* bj, Index i, Index k0, Index k1) {
  double s = 0.0;
  for (Index k = k0; k < k1; ++k) s = s + a[i + k * lda] * bj[k];
  return s;
}

inline double scalar_sum(const double* a, Index lda, const double* bj, Index i, Index k0, Index k1) {
  double s = 0.0;
  for (Index k = k0; k < k1; ++k) s = a[i + k * lda] * bj[k] + s;
  return s;
}

// The rows after the four-row tiles: the two-row tile (split sums in the
// four-column tiles) and the last row of an odd count (C as first operand).
void tail_rows(const Shape& sh, const Terms& terms, double* c, Index ldc, const double* a, Index lda, const double* b,
               Index ldb) {
  for (Index j = 0; j < sh.cols; ++j) {
    const double* bj = b + j * ldb;
    double* cj = c + j * ldc;
    // The column's four-column tile, or the column alone beyond them.
    const Index j0 = j < sh.cols4 ? j / 4 * 4 : j;
    const Index j1 = j < sh.cols4 ? j0 + 4 : j + 1;
    if (sh.rows4 < sh.rows2) {
      Index k0 = 0, k1 = 0;
      terms.range(sh.rows4, sh.rows2, j0, j1, k0, k1);
      for (Index i = sh.rows4; i < sh.rows2; ++i) {
        double s;
        if (j < sh.cols4) {
          // Pairs (even, odd) from the even k at or below k0, through the
          // peeled terms that k1 reaches.
          double even = 0.0, odd = 0.0;
          const Index pair_end = std::min(sh.peeled, (k1 + 1) & ~Index{1});
          for (Index k = k0 & ~Index{1}; k < pair_end; k += 2) {
            even = even + a[i + k * lda] * bj[k];
            odd = odd + a[i + (k + 1) * lda] * bj[k + 1];
          }
          s = even + odd;
          for (Index k = std::max(sh.peeled, k0); k < k1; ++k) s = s + a[i + k * lda] * bj[k];
        } else {
          s = packet_sum(a, lda, bj, i, k0, k1);
        }
        cj[i] = s + cj[i];
      }
    }
    for (Index i = sh.rows2; i < sh.rows; ++i) {
      Index k0 = 0, k1 = 0;
      terms.range(i, i + 1, j0, j1, k0, k1);
      cj[i] = cj[i] + scalar_sum(a, lda, bj, i, k0, k1);
    }
  }
}

// The four-row tiles, one entry at a time.
void tiles_portable(const Shape& sh, const Terms& terms, double* c, Index ldc, const double* a, Index lda,
                    const double* b, Index ldb) {
  for (Index j = 0; j < sh.cols; ++j) {
    const double* bj = b + j * ldb;
    double* cj = c + j * ldc;
    const Index j0 = j < sh.cols4 ? j / 4 * 4 : j;
    const Index j1 = j < sh.cols4 ? j0 + 4 : j + 1;
    for (Index i = 0; i < sh.rows4; ++i) {
      Index k0 = 0, k1 = 0;
      terms.range(i / 4 * 4, i / 4 * 4 + 4, j0, j1, k0, k1);
      cj[i] = packet_sum(a, lda, bj, i, k0, k1) + cj[i];
    }
  }
}

#define QX_AVX __attribute__((target("avx")))

// The four-row tiles with four lanes: four rows by four columns in
// registers, then the remaining columns one at a time. Clears the upper
// register halves before returning (the rest of the program is SSE code).
QX_AVX void tiles_avx(const Shape& sh, const Terms& terms, double* c, Index ldc, const double* a, Index lda,
                      const double* b, Index ldb) {
  for (Index i = 0; i < sh.rows4; i += 4) {
    Index j = 0;
    for (; j < sh.cols4; j += 4) {
      const double* b0 = b + j * ldb;
      const double* b1 = b0 + ldb;
      const double* b2 = b1 + ldb;
      const double* b3 = b2 + ldb;
      Index k0 = 0, k1 = 0;
      terms.range(i, i + 4, j, j + 4, k0, k1);
      __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
      for (Index k = k0; k < k1; ++k) {
        const __m256d ak = _mm256_loadu_pd(a + i + k * lda);
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(ak, _mm256_set1_pd(b0[k])));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(ak, _mm256_set1_pd(b1[k])));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(ak, _mm256_set1_pd(b2[k])));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(ak, _mm256_set1_pd(b3[k])));
      }
      double* c0 = c + i + j * ldc;
      _mm256_storeu_pd(c0, _mm256_add_pd(s0, _mm256_loadu_pd(c0)));
      _mm256_storeu_pd(c0 + ldc, _mm256_add_pd(s1, _mm256_loadu_pd(c0 + ldc)));
      _mm256_storeu_pd(c0 + 2 * ldc, _mm256_add_pd(s2, _mm256_loadu_pd(c0 + 2 * ldc)));
      _mm256_storeu_pd(c0 + 3 * ldc, _mm256_add_pd(s3, _mm256_loadu_pd(c0 + 3 * ldc)));
    }
    for (; j < sh.cols; ++j) {
      const double* bj = b + j * ldb;
      Index k0 = 0, k1 = 0;
      terms.range(i, i + 4, j, j + 1, k0, k1);
      __m256d s = _mm256_setzero_pd();
      for (Index k = k0; k < k1; ++k) {
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(a + i + k * lda), _mm256_set1_pd(bj[k])));
      }
      double* cj = c + i + j * ldc;
      _mm256_storeu_pd(cj, _mm256_add_pd(s, _mm256_loadu_pd(cj)));
    }
  }
  _mm256_zeroupper();
}

// y[r] -= sum_k a[r + k lda] xk[k] for r in [0, count), each sum from zero
// in increasing k (the panel update of the triangular solves).
void subtract_panel_sums(double* y, const double* a, Index lda, const double* xk, Index width, Index count) {
  for (Index r = 0; r < count; ++r) {
    double s = 0.0;
    for (Index k = 0; k < width; ++k) s = s + a[r + k * lda] * xk[k];
    y[r] = y[r] - s;
  }
}

// The panel update of `columns` columns of X (leading dimension ldx) at
// once: column j's rows from y_row on lose the sums of a times its entries
// from x_row on (subtract_panel_sums for each column in turn).
void subtract_panel_sums_columns(double* x, Index ldx, Index columns, Index y_row, const double* a, Index lda,
                                 Index x_row, Index width, Index count) {
  for (Index j = 0; j < columns; ++j) {
    double* xj = x + j * ldx;
    subtract_panel_sums(xj + y_row, a, lda, xj + x_row, width, count);
  }
}

QX_AVX void subtract_panel_sums_columns_avx(double* x, Index ldx, Index columns, Index y_row, const double* a,
                                            Index lda, Index x_row, Index width, Index count) {
  for (Index j = 0; j < columns; ++j) {
    double* y = x + j * ldx + y_row;
    const double* xk = x + j * ldx + x_row;
    Index r = 0;
    for (; r + 4 <= count; r += 4) {
      __m256d s = _mm256_setzero_pd();
      for (Index k = 0; k < width; ++k) {
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(a + r + k * lda), _mm256_set1_pd(xk[k])));
      }
      _mm256_storeu_pd(y + r, _mm256_sub_pd(_mm256_loadu_pd(y + r), s));
    }
    for (; r < count; ++r) {
      double s = 0.0;
      for (Index k = 0; k < width; ++k) s = s + a[r + k * lda] * xk[k];
      y[r] = y[r] - s;
    }
  }
  _mm256_zeroupper();
}

}  // namespace

bool add_product_covers(std::size_t rows, std::size_t cols, std::size_t depth) {
  return rows > 0 && cols > 0 && depth > 0 && rows < kOnePanelBound && cols < kOnePanelBound &&
         depth < kOnePanelBound && rows + cols + depth >= kSmallProductBound;
}

namespace {

void product(double* c, std::size_t ldc, const double* a, std::size_t lda, const double* b, std::size_t ldb,
             std::size_t rows, std::size_t cols, std::size_t depth, ZeroTerms zeros, SolveKernels kernels) {
  Shape sh{};
  sh.rows = static_cast<Index>(rows);
  sh.cols = static_cast<Index>(cols);
  sh.depth = static_cast<Index>(depth);
  sh.rows4 = sh.rows / 4 * 4;
  sh.rows2 = sh.rows4 + (sh.rows - sh.rows4) / 2 * 2;
  sh.cols4 = sh.cols / 4 * 4;
  sh.peeled = sh.depth & ~Index{7};
  const Terms terms{zeros, sh.depth};
  const auto lc = static_cast<Index>(ldc), la = static_cast<Index>(lda), lb = static_cast<Index>(ldb);
  static const bool avx = core::cpu_has_avx();
  if (kernels == SolveKernels::Best && avx) {
    tiles_avx(sh, terms, c, lc, a, la, b, lb);
  } else {
    tiles_portable(sh, terms, c, lc, a, la, b, lb);
  }
  tail_rows(sh, terms, c, lc, a, la, b, lb);
}

}  // namespace

void add_product(double* c, std::size_t ldc, const double* a, std::size_t lda, const double* b, std::size_t ldb,
                 std::size_t rows, std::size_t cols, std::size_t depth, SolveKernels kernels) {
  product(c, ldc, a, lda, b, ldb, rows, cols, depth, ZeroTerms::None, kernels);
}

void add_product_skipping(double* c, std::size_t ldc, const double* a, std::size_t lda, const double* b,
                          std::size_t ldb, std::size_t rows, std::size_t cols, std::size_t depth, ZeroTerms zeros,
                          SolveKernels kernels) {
  product(c, ldc, a, lda, b, ldb, rows, cols, depth, zeros, kernels);
}

void factor_inverse(const double* l, std::size_t size, double* x, SolveKernels kernels) {
  const auto c = static_cast<Index>(size);
  constexpr Index kPanel = 4;
  static const bool avx = core::cpu_has_avx();
  const auto update =
      kernels == SolveKernels::Best && avx ? subtract_panel_sums_columns_avx : subtract_panel_sums_columns;
  auto L = [l, c](Index i, Index j) { return l[i + j * c]; };
  for (Index j = 0; j < c; ++j) {
    for (Index i = 0; i < c; ++i) x[i + j * c] = i == j ? 1.0 : 0.0;
  }
  // L Y = I, panels from the top: inside a panel each unknown is scaled by
  // the reciprocal of its pivot and taken off the panel's rows below it; the
  // rows below the panel then lose the panel's sum (from zero, in column
  // order).
  // Column j of Y is zero above row j: with a finite factor every step on
  // those zeros leaves them +0 and adds nothing to any sum (which starts
  // from +0), so the steps of a column begin at its own row.
  bool finite = true;
  for (Index j = 0; j < c; ++j) {
    finite = finite && std::isfinite(1.0 / L(j, j));
    for (Index i = j; i < c; ++i) finite = finite && std::isfinite(L(i, j));
  }
  for (Index k1 = 0; k1 < c; k1 += kPanel) {
    const Index width = std::min(kPanel, c - k1);
    for (Index k = 0; k < width; ++k) {
      const Index i = k1 + k;
      const double a = 1.0 / L(i, i);
      const Index columns = finite ? i + 1 : c;
      for (Index j = 0; j < columns; ++j) {
        double* xj = x + j * c;
        xj[i] = xj[i] * a;
        const double b = xj[i];
        for (Index r = i + 1; r < k1 + width; ++r) xj[r] = xj[r] - b * L(r, i);
      }
    }
    const Index below = k1 + width;
    if (below == c) continue;
    const Index columns = finite ? below : c;
    update(x, c, columns, below, l + below + k1 * c, c, k1, width, c - below);
  }
  // L^T X = Y, panels from the bottom: inside a panel each unknown takes the
  // sum of the panel's solved unknowns below it (from zero), then is divided
  // through by multiplying with the pivot's reciprocal; the rows above the
  // panel then lose the panel's sum. The rows of L^T are read as columns of
  // a transposed copy.
  double u[kMaxInverse * kMaxInverse];
  for (Index j = 0; j < c; ++j) {
    for (Index i = j; i < c; ++i) u[j + i * c] = L(i, j);
  }
  for (Index k1 = 0; k1 < c; k1 += kPanel) {
    const Index width = std::min(kPanel, c - k1);
    for (Index k = 0; k < width; ++k) {
      const Index i = c - k1 - k - 1;
      const double a = 1.0 / L(i, i);
      for (Index j = 0; j < c; ++j) {
        double* xj = x + j * c;
        double b = 0.0;
        for (Index t = 0; t < k; ++t) b = b + L(i + 1 + t, i) * xj[i + 1 + t];
        xj[i] = (xj[i] - b) * a;
      }
    }
    const Index start = c - k1 - width;
    if (start == 0) continue;
    update(x, c, c, 0, u + start * c, c, start, width, start);
  }
}

}  // namespace qx::inference::detail
