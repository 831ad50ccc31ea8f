// LU factorisation with partial pivoting and the two triangular solves, in
// the operation order of Eigen 3.4's PartialPivLU (blocked_lu, unblocked_lu,
// the unit-lower triangular_solve_matrix of a panel, the gebp product
// kernel) and of its triangular_solve_vector. Every sum below starts and
// runs as the corresponding kernel's does. No FMA contraction is allowed in
// the build, so a * b + c is always a rounded product followed by a rounded
// sum. Independent sums run side by side in SIMD lanes (SSE2, which every
// x86-64 processor has, or AVX where the processor offers it); a lane does
// exactly the scalar operation, so both give the same bits.
#include "inference/optimize/pivoted_solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include <immintrin.h>

#include "core/cpu_features.hpp"

namespace qx::inference::detail {

namespace {

using Index = std::ptrdiff_t;

// Panel width of the blocked factorisation and of the triangular vector
// solves; the register tile of the product kernel (4 x 4) sets the width
// of the small triangular panels.
constexpr Index kBlock = 8;
constexpr Index kUnblockedBound = 16;
constexpr Index kTrsmPanel = 4;
constexpr Index kTile = 4;
// Below this sum of the three dimensions a product is formed coefficient
// by coefficient instead of by the blocked kernel.
constexpr Index kCoefficientProductBound = 20;

// y[i] -= s * x[i] for i in [0, count): two lanes at a time (each lane is
// the scalar operation; SSE2 is part of every x86-64 processor).
inline void subtract_scaled(double* y, const double* x, double s, Index count) {
  Index i = 0;
  const __m128d sv = _mm_set1_pd(s);
  for (; i + 2 <= count; i += 2) {
    _mm_storeu_pd(y + i, _mm_sub_pd(_mm_loadu_pd(y + i), _mm_mul_pd(sv, _mm_loadu_pd(x + i))));
  }
  for (; i < count; ++i) y[i] -= s * x[i];
}

inline __m128d madd(__m128d acc, const double* a, __m128d b) { return _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(a), b)); }

inline void subtract_from(double* y, __m128d acc) { _mm_storeu_pd(y, _mm_sub_pd(_mm_loadu_pd(y), acc)); }

// y[i] -= sum_k a[i + k ld] b[k] for i in [0, count), each sum from zero in
// increasing k; eight rows side by side keep four sums in flight.
inline void subtract_column_sums(double* y, const double* a, Index ld, const double* b, Index depth, Index count) {
  Index i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (Index k = 0; k < depth; ++k) {
      const double* ak = a + i + k * ld;
      const __m128d bk = _mm_set1_pd(b[k]);
      s0 = madd(s0, ak, bk);
      s1 = madd(s1, ak + 2, bk);
      s2 = madd(s2, ak + 4, bk);
      s3 = madd(s3, ak + 6, bk);
    }
    subtract_from(y + i, s0);
    subtract_from(y + i + 2, s1);
    subtract_from(y + i + 4, s2);
    subtract_from(y + i + 6, s3);
  }
  for (; i + 2 <= count; i += 2) {
    __m128d s0 = _mm_setzero_pd();
    for (Index k = 0; k < depth; ++k) s0 = madd(s0, a + i + k * ld, _mm_set1_pd(b[k]));
    subtract_from(y + i, s0);
  }
  for (; i < count; ++i) {
    double sum = 0.0;
    for (Index k = 0; k < depth; ++k) sum += a[i + k * ld] * b[k];
    y[i] -= sum;
  }
}

// The same for four columns at once: C[i, q] -= sum_k a[i + k ld]
// b[k + q ld] (column q of C at c + q ld), tiles of four rows by four
// columns in registers.
inline void subtract_four_column_sums(double* c, const double* a, const double* b, Index ld, Index depth, Index count) {
  Index i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128d s00 = _mm_setzero_pd(), s01 = s00, s02 = s00, s03 = s00;
    __m128d s10 = s00, s11 = s00, s12 = s00, s13 = s00;
    for (Index k = 0; k < depth; ++k) {
      const double* ak = a + i + k * ld;
      const __m128d a0 = _mm_loadu_pd(ak), a1 = _mm_loadu_pd(ak + 2);
      const __m128d b0 = _mm_set1_pd(b[k]), b1 = _mm_set1_pd(b[k + ld]);
      const __m128d b2 = _mm_set1_pd(b[k + 2 * ld]), b3 = _mm_set1_pd(b[k + 3 * ld]);
      s00 = _mm_add_pd(s00, _mm_mul_pd(a0, b0));
      s10 = _mm_add_pd(s10, _mm_mul_pd(a1, b0));
      s01 = _mm_add_pd(s01, _mm_mul_pd(a0, b1));
      s11 = _mm_add_pd(s11, _mm_mul_pd(a1, b1));
      s02 = _mm_add_pd(s02, _mm_mul_pd(a0, b2));
      s12 = _mm_add_pd(s12, _mm_mul_pd(a1, b2));
      s03 = _mm_add_pd(s03, _mm_mul_pd(a0, b3));
      s13 = _mm_add_pd(s13, _mm_mul_pd(a1, b3));
    }
    subtract_from(c + i, s00);
    subtract_from(c + i + 2, s10);
    subtract_from(c + i + ld, s01);
    subtract_from(c + i + 2 + ld, s11);
    subtract_from(c + i + 2 * ld, s02);
    subtract_from(c + i + 2 + 2 * ld, s12);
    subtract_from(c + i + 3 * ld, s03);
    subtract_from(c + i + 2 + 3 * ld, s13);
  }
  for (Index q = 0; q < 4; ++q) subtract_column_sums(c + i + q * ld, a + i, ld, b + q * ld, depth, count - i);
}

// y[i] /= d for i in [0, count).
inline void divide(double* y, double d, Index count) {
  Index i = 0;
  const __m128d dv = _mm_set1_pd(d);
  for (; i + 2 <= count; i += 2) _mm_storeu_pd(y + i, _mm_div_pd(_mm_loadu_pd(y + i), dv));
  for (; i < count; ++i) y[i] /= d;
}

// Each AVX kernel clears the upper halves of the registers before it
// returns, as the rest of the program is SSE code: a dirty upper state slows
// every SSE instruction that follows on many processors.
#define QX_AVX __attribute__((target("avx")))

QX_AVX inline __m256d madd4(__m256d acc, const double* a, __m256d b) {
  return _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(a), b));
}

QX_AVX inline void subtract_from4(double* y, __m256d acc) {
  _mm256_storeu_pd(y, _mm256_sub_pd(_mm256_loadu_pd(y), acc));
}

QX_AVX void divide_avx(double* y, double d, Index count) {
  Index i = 0;
  const __m256d dv = _mm256_set1_pd(d);
  for (; i + 4 <= count; i += 4) _mm256_storeu_pd(y + i, _mm256_div_pd(_mm256_loadu_pd(y + i), dv));
  _mm256_zeroupper();
  divide(y + i, d, count - i);
}

// subtract_column_sums with four lanes.
QX_AVX void subtract_column_sums_avx(double* y, const double* a, Index ld, const double* b, Index depth, Index count) {
  Index i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (Index k = 0; k < depth; ++k) {
      const double* ak = a + i + k * ld;
      const __m256d bk = _mm256_set1_pd(b[k]);
      s0 = madd4(s0, ak, bk);
      s1 = madd4(s1, ak + 4, bk);
      s2 = madd4(s2, ak + 8, bk);
      s3 = madd4(s3, ak + 12, bk);
    }
    subtract_from4(y + i, s0);
    subtract_from4(y + i + 4, s1);
    subtract_from4(y + i + 8, s2);
    subtract_from4(y + i + 12, s3);
  }
  for (; i + 4 <= count; i += 4) {
    __m256d s0 = _mm256_setzero_pd();
    for (Index k = 0; k < depth; ++k) s0 = madd4(s0, a + i + k * ld, _mm256_set1_pd(b[k]));
    subtract_from4(y + i, s0);
  }
  _mm256_zeroupper();
  subtract_column_sums(y + i, a + i, ld, b, depth, count - i);
}

// subtract_four_column_sums with four lanes: tiles of eight rows by four
// columns.
QX_AVX void subtract_four_column_sums_avx(double* c, const double* a, const double* b, Index ld, Index depth,
                                          Index count) {
  Index i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256d s00 = _mm256_setzero_pd(), s01 = s00, s02 = s00, s03 = s00;
    __m256d s10 = s00, s11 = s00, s12 = s00, s13 = s00;
    for (Index k = 0; k < depth; ++k) {
      const double* ak = a + i + k * ld;
      const __m256d a0 = _mm256_loadu_pd(ak), a1 = _mm256_loadu_pd(ak + 4);
      const __m256d b0 = _mm256_set1_pd(b[k]), b1 = _mm256_set1_pd(b[k + ld]);
      const __m256d b2 = _mm256_set1_pd(b[k + 2 * ld]), b3 = _mm256_set1_pd(b[k + 3 * ld]);
      s00 = _mm256_add_pd(s00, _mm256_mul_pd(a0, b0));
      s10 = _mm256_add_pd(s10, _mm256_mul_pd(a1, b0));
      s01 = _mm256_add_pd(s01, _mm256_mul_pd(a0, b1));
      s11 = _mm256_add_pd(s11, _mm256_mul_pd(a1, b1));
      s02 = _mm256_add_pd(s02, _mm256_mul_pd(a0, b2));
      s12 = _mm256_add_pd(s12, _mm256_mul_pd(a1, b2));
      s03 = _mm256_add_pd(s03, _mm256_mul_pd(a0, b3));
      s13 = _mm256_add_pd(s13, _mm256_mul_pd(a1, b3));
    }
    subtract_from4(c + i, s00);
    subtract_from4(c + i + 4, s10);
    subtract_from4(c + i + ld, s01);
    subtract_from4(c + i + 4 + ld, s11);
    subtract_from4(c + i + 2 * ld, s02);
    subtract_from4(c + i + 4 + 2 * ld, s12);
    subtract_from4(c + i + 3 * ld, s03);
    subtract_from4(c + i + 4 + 3 * ld, s13);
  }
  _mm256_zeroupper();
  subtract_four_column_sums(c + i, a + i, b, ld, depth, count - i);
}

// The rank-one update of step k of a panel (rows x cols at a, leading
// dimension ld): column j > k loses its entry k times the multipliers below
// the pivot, a_ij -= a_kj l_i.
inline void rank_one(double* a, Index ld, Index k, Index rows, Index cols) {
  const double* ck = a + k * ld;
  for (Index j = k + 1; j < cols; ++j) {
    double* cj = a + j * ld;
    subtract_scaled(cj + k + 1, ck + k + 1, cj[k], rows - k - 1);
  }
}

QX_AVX void rank_one_avx(double* a, Index ld, Index k, Index rows, Index cols) {
  const double* x = a + k * ld + k + 1;
  const Index count = rows - k - 1;
  for (Index j = k + 1; j < cols; ++j) {
    double* y = a + j * ld + k + 1;
    const double s = a[j * ld + k];
    const __m256d sv = _mm256_set1_pd(s);
    Index i = 0;
    for (; i + 4 <= count; i += 4) {
      _mm256_storeu_pd(y + i, _mm256_sub_pd(_mm256_loadu_pd(y + i), _mm256_mul_pd(sv, _mm256_loadu_pd(x + i))));
    }
    for (; i < count; ++i) y[i] -= s * x[i];
  }
  _mm256_zeroupper();
}

struct Kernels {
  void (*rank_one)(double*, Index, Index, Index, Index);
  void (*divide)(double*, double, Index);
  void (*column_sums)(double*, const double*, Index, const double*, Index, Index);
  void (*four_column_sums)(double*, const double*, const double*, Index, Index, Index);
};

constexpr Kernels kPortable{rank_one, divide, subtract_column_sums, subtract_four_column_sums};
constexpr Kernels kAvx{rank_one_avx, divide_avx, subtract_column_sums_avx, subtract_four_column_sums_avx};

const Kernels& kernels(SolveKernels choice) {
  static const bool avx = core::cpu_has_avx();
  return choice == SolveKernels::Best && avx ? kAvx : kPortable;
}

// Unblocked factorisation of the rows x cols panel at `a` (leading
// dimension ld); piv[k] receives the pivot row of step k, relative to the
// panel.
void factor_panel(const Kernels& kern, double* a, Index ld, Index rows, Index cols, int* piv) {
  const Index size = std::min(rows, cols);
  for (Index k = 0; k < size; ++k) {
    double* ck = a + k * ld;
    // First largest magnitude, scanning down from the diagonal.
    Index best = k;
    double biggest = std::fabs(ck[k]);
    for (Index i = k + 1; i < rows; ++i) {
      const double s = std::fabs(ck[i]);
      const bool larger = s > biggest;
      biggest = larger ? s : biggest;
      best = larger ? i : best;
    }
    piv[k] = static_cast<int>(best);
    if (biggest != 0.0) {
      if (best != k) {
        for (Index j = 0; j < cols; ++j) std::swap(a[k + j * ld], a[best + j * ld]);
      }
      kern.divide(ck + k + 1, ck[k], rows - k - 1);
    }
    // Rank-one update, column by column: a_ij -= u_j l_i.
    if (k < rows - 1) kern.rank_one(a, ld, k, rows, cols);
  }
}

// B = T^-1 B for the unit lower triangle T (size x size at t) and the
// size x cols block B, both with leading dimension ld: small panels of
// kTrsmPanel columns solved one row at a time, the rows below each panel
// updated by the product kernel (depth below 8: one sum from zero).
void solve_unit_lower_block(const Kernels& kern, const double* t, double* b, Index ld, Index size, Index cols) {
  for (Index k1 = 0; k1 < size; k1 += kTrsmPanel) {
    const Index width = std::min(size - k1, kTrsmPanel);
    if (width == 4) {
      // The same steps written out for a full panel.
      const double* l0 = t + k1 * ld;
      const double* l1 = l0 + ld;
      const double* l2 = l1 + ld;
      const double l10 = l0[k1 + 1], l20 = l0[k1 + 2], l30 = l0[k1 + 3];
      const double l21 = l1[k1 + 2], l31 = l1[k1 + 3], l32 = l2[k1 + 3];
      for (Index j = 0; j < cols; ++j) {
        double* col = b + j * ld + k1;
        const double b0 = col[0];
        double c1 = col[1] - b0 * l10;
        double c2 = col[2] - b0 * l20;
        double c3 = col[3] - b0 * l30;
        c2 = c2 - c1 * l21;
        c3 = c3 - c1 * l31;
        c3 = c3 - c2 * l32;
        col[1] = c1;
        col[2] = c2;
        col[3] = c3;
      }
    } else {
      for (Index j = 0; j < cols; ++j) {
        double* col = b + j * ld;
        for (Index k = 0; k < width; ++k) {
          const Index i = k1 + k;
          const double bi = col[i];
          const double* l = t + i * ld;
          for (Index r = i + 1; r < k1 + width; ++r) col[r] -= bi * l[r];
        }
      }
    }
    const Index start = k1 + width;
    const Index below = size - start;
    if (below <= 0) continue;
    for (Index j = 0; j < cols; ++j) {
      double* col = b + j * ld;
      kern.column_sums(col + start, t + start + k1 * ld, ld, col + k1, width, below);
    }
  }
}

// C -= A B for the rows x cols block C, the rows x depth block A and the
// depth x cols block B (leading dimension ld for all three).
void subtract_product(const Kernels& kern, double* c, const double* a, const double* b, Index ld, Index rows,
                      Index cols, Index depth) {
  if (depth + rows + cols < kCoefficientProductBound) {
    // Coefficient-based product: each sum starts from its first term.
    for (Index j = 0; j < cols; ++j) {
      const double* bj = b + j * ld;
      double* cj = c + j * ld;
      for (Index i = 0; i < rows; ++i) {
        double s = a[i] * bj[0];
        for (Index k = 1; k < depth; ++k) s += a[i + k * ld] * bj[k];
        cj[i] -= s;
      }
    }
    return;
  }
  // The blocked kernel: sums start from zero. Rows come in tiles of two
  // packets (four rows), one packet (two rows) for the rest; in a one-packet
  // tile of four columns the first depth & ~7 terms alternate between two
  // partial sums (even and odd k), added together before the remaining terms.
  const Index rows4 = rows / kTile * kTile;
  const Index cols4 = cols / kTile * kTile;
  const Index peeled = depth & ~Index{7};
  const Index split_from = peeled > 0 ? rows4 : rows;
  for (Index j = 0; j < cols4; j += kTile) kern.four_column_sums(c + j * ld, a, b + j * ld, ld, depth, split_from);
  for (Index j = cols4; j < cols; ++j) kern.column_sums(c + j * ld, a, ld, b + j * ld, depth, rows);
  for (Index j = 0; j < cols4; ++j) {
    const double* bj = b + j * ld;
    double* cj = c + j * ld;
    for (Index i = split_from; i < rows; ++i) {
      double even = 0.0, odd = 0.0;
      for (Index k = 0; k < peeled; k += 2) {
        even += a[i + k * ld] * bj[k];
        odd += a[i + (k + 1) * ld] * bj[k + 1];
      }
      double s = even + odd;
      for (Index k = peeled; k < depth; ++k) s += a[i + k * ld] * bj[k];
      cj[i] -= s;
    }
  }
}

// Blocked factorisation of the n x n matrix a; t[k] receives the row
// exchanged with row k at step k.
void factor(const Kernels& kern, double* a, Index n, int* t) {
  if (n <= kUnblockedBound) {
    factor_panel(kern, a, n, n, n, t);
    return;
  }
  for (Index k = 0; k < n; k += kBlock) {
    const Index bs = std::min(n - k, kBlock);
    const Index trailing = n - k - bs;
    factor_panel(kern, a + k + k * n, n, trailing + bs, bs, t + k);
    // A row exchanged with itself stays as it is.
    for (Index i = k; i < k + bs; ++i) {
      t[i] += static_cast<int>(k);
      if (t[i] == i) continue;
      for (Index j = 0; j < k; ++j) std::swap(a[i + j * n], a[t[i] + j * n]);
    }
    if (trailing == 0) continue;
    for (Index i = k; i < k + bs; ++i) {
      if (t[i] == i) continue;
      for (Index j = k + bs; j < n; ++j) std::swap(a[i + j * n], a[t[i] + j * n]);
    }
    solve_unit_lower_block(kern, a + k + k * n, a + k + (k + bs) * n, n, bs, trailing);
    subtract_product(kern, a + (k + bs) + (k + bs) * n, a + (k + bs) + k * n, a + k + (k + bs) * n, n, trailing,
                     trailing, bs);
  }
}

// Solves L y = b (unit lower) and then U z = y in place, panel by panel:
// inside a panel one unknown at a time (skipped while it is zero), the
// rest of the vector updated by a column-major matrix-vector product whose
// sums start from zero.
void solve_triangles(const Kernels& kern, const double* lu, Index n, double* b) {
  for (Index pi = 0; pi < n; pi += kBlock) {
    const Index width = std::min(n - pi, kBlock);
    const Index end = pi + width;
    for (Index k = 0; k < width; ++k) {
      const Index i = pi + k;
      if (b[i] == 0.0) continue;
      subtract_scaled(b + i + 1, lu + (i + 1) + i * n, b[i], end - i - 1);
    }
    kern.column_sums(b + end, lu + end + pi * n, n, b + pi, width, n - end);
  }
  for (Index pi = n; pi > 0; pi -= kBlock) {
    const Index width = std::min(pi, kBlock);
    const Index start = pi - width;
    for (Index k = 0; k < width; ++k) {
      const Index i = pi - k - 1;
      if (b[i] == 0.0) continue;
      b[i] /= lu[i + i * n];
      subtract_scaled(b + start, lu + start + i * n, b[i], i - start);
    }
    kern.column_sums(b, lu + start * n, n, b + start, width, start);
  }
}

}  // namespace

bool pivoted_solve_covers(std::size_t n) { return n % 2 == 0 && n < 128; }

void pivoted_solve(double* a, std::size_t size, double* b, SolveKernels choice) {
  const auto n = static_cast<Index>(size);
  int t[128];
  const Kernels& kern = kernels(choice);
  factor(kern, a, n, t);
  for (Index k = 0; k < n; ++k) std::swap(b[k], b[t[k]]);
  solve_triangles(kern, a, n, b);
}

}  // namespace qx::inference::detail
