// The subspace step's loops; see the header for the order of every entry.
#include "inference/optimize/subspace_kernels.hpp"

#include <immintrin.h>

#include "core/cpu_features.hpp"

namespace qx::inference::detail {

namespace {

// Computes the matrix-vector products, dot products, quotients and symmetric updates of small
// column-major matrices. Apart from packet_dot, each operation has a scalar form and an AVX form,
// and the functions outside the anonymous namespace choose between them through use_avx. Rounding
// makes addition depend on its order, so both forms of an operation carry out the same additions
// in the same sequence for each entry; a change to one has to be mirrored in the other. The target
// attribute enables AVX for single functions, which is why the processor is checked before any of
// them is called.
#define QX_AVX __attribute__((target("avx")))

// Computes y = W v one column at a time. The first column assigns, so y needs no initial value and
// each sum starts from its first product, not from zero. v[0] is read unconditionally, so cols
// must be at least 1, and y must not overlap w or v.
void columns_times_portable(double* y, const double* w, std::size_t n, const double* v, std::size_t cols) {
  for (std::size_t i = 0; i < n; ++i) y[i] = w[i] * v[0];
  for (std::size_t j = 1; j < cols; ++j) {
    const double* col = w + j * n;
    for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + col[i] * v[j];
  }
}

QX_AVX void columns_times_avx(double* y, const double* w, std::size_t n, const double* v, std::size_t cols) {
  // The rows that fill whole registers: for n = 10 this is 8, and rows 8 and 9 go through the
  // scalar loops.
  const std::size_t n4 = n / 4 * 4;
  const __m256d v0 = _mm256_set1_pd(v[0]);
  for (std::size_t i = 0; i < n4; i += 4) _mm256_storeu_pd(y + i, _mm256_mul_pd(_mm256_loadu_pd(w + i), v0));
  for (std::size_t i = n4; i < n; ++i) y[i] = w[i] * v[0];
  for (std::size_t j = 1; j < cols; ++j) {
    const double* col = w + j * n;
    const __m256d vj = _mm256_set1_pd(v[j]);
    for (std::size_t i = 0; i < n4; i += 4) {
      // Multiply and add stay two instructions, each rounding its result as the scalar expression
      // does; a fused operation would round once and could change the last bit.
      _mm256_storeu_pd(y + i, _mm256_add_pd(_mm256_loadu_pd(y + i), _mm256_mul_pd(_mm256_loadu_pd(col + i), vj)));
    }
    for (std::size_t i = n4; i < n; ++i) y[i] = y[i] + col[i] * v[j];
  }
  // Clears the upper register halves, so that SSE code running afterwards does not pay for mixing
  // with AVX state.
  _mm256_zeroupper();
}

// The packet rows (below rows & ~1) add the product to the running sum and
// the sum to the zeroed destination; the last row of an odd count the other
// way round, as Eigen's scalar tail does.
void matrix_times_portable(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols) {
  const std::size_t paired = rows & ~std::size_t{1};
  for (std::size_t i = 0; i < paired; ++i) {
    double s = 0.0;
    // Swapping the operands of an addition leaves its numeric value alone; the order can matter
    // when both are NaN, where x86 keeps the payload of the first.
    for (std::size_t j = 0; j < cols; ++j) s = a[i + j * rows] * v[j] + s;
    y[i] = s + 0.0;
  }
  if (paired < rows) {
    double s = 0.0;
    for (std::size_t j = 0; j < cols; ++j) s = s + a[paired + j * rows] * v[j];
    y[paired] = 0.0 + s;
  }
}

// Rows in blocks of sixteen, eight and four (four lanes each), then the two
// packet rows left (two lanes), then the odd count's last row: as many sums
// in flight as registers allow, each lane the scalar operation.
template <int B>
QX_AVX inline void rows_times_avx(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols) {
  // Handles 4 * B rows starting at y and a. `rows` is not that count but the full height of the
  // matrix, needed as the distance between columns.
  __m256d s[B];
#pragma GCC unroll 4
  for (int q = 0; q < B; ++q) s[q] = _mm256_setzero_pd();
  // Columns form the outer loop, so each v[j] is broadcast once for the block, and every lane adds
  // its products in increasing j.
  for (std::size_t j = 0; j < cols; ++j) {
    const __m256d vj = _mm256_set1_pd(v[j]);
    const double* col = a + j * rows;
#pragma GCC unroll 4
    for (int q = 0; q < B; ++q) s[q] = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(col + 4 * q), vj), s[q]);
  }
  const __m256d zero = _mm256_setzero_pd();
#pragma GCC unroll 4
  for (int q = 0; q < B; ++q) _mm256_storeu_pd(y + 4 * q, _mm256_add_pd(s[q], zero));
}

QX_AVX void matrix_times_avx(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols) {
  const std::size_t rows4 = rows & ~std::size_t{3};
  std::size_t i = 0;
  // For rows = 31, rows4 is 28: this loop takes rows 0 to 15, the block of eight 16 to 23, the
  // block of four 24 to 27, the pair 28 and 29, and the scalar tail row 30.
  for (; i + 16 <= rows4; i += 16) rows_times_avx<4>(y + i, a + i, rows, v, cols);
  // Fewer than sixteen rows of rows4 remain here, so a single test for eight and then one for four
  // use them up.
  if (i + 8 <= rows4) {
    rows_times_avx<2>(y + i, a + i, rows, v, cols);
    i += 8;
  }
  if (i < rows4) {
    rows_times_avx<1>(y + i, a + i, rows, v, cols);
    i += 4;
  }
  _mm256_zeroupper();
  const std::size_t paired = rows & ~std::size_t{1};
  // At this point i equals rows4, so either no packet rows are left or exactly two.
  if (i < paired) {
    __m128d s = _mm_setzero_pd();
    for (std::size_t j = 0; j < cols; ++j) s = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(a + i + j * rows), _mm_set1_pd(v[j])), s);
    _mm_storeu_pd(y + i, _mm_add_pd(s, _mm_setzero_pd()));
    i += 2;
  }
  if (paired < rows) {
    double s = 0.0;
    for (std::size_t j = 0; j < cols; ++j) s = s + a[paired + j * rows] * v[j];
    y[paired] = 0.0 + s;
  }
}

// Column j's sum: even and odd positions apart, then the two, then the odd
// count's last product; added to the zeroed destination.
inline double column_dot(const double* col, const double* v, std::size_t rows) {
  // For rows = 5, even collects products 0 and 2, odd collects 1 and 3, and the result is (even +
  // odd) plus product 4. Adding the five from left to right could round differently.
  const std::size_t paired = rows & ~std::size_t{1};
  double even = 0.0, odd = 0.0;
  for (std::size_t k = 0; k < paired; k += 2) {
    even = col[k] * v[k] + even;
    odd = col[k + 1] * v[k + 1] + odd;
  }
  double s = even + odd;
  if (paired < rows) s = s + col[paired] * v[paired];
  return 0.0 + s;
}

void transposed_times_portable(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols) {
  for (std::size_t j = 0; j < cols; ++j) y[j] = column_dot(a + j * rows, v, rows);
}

// Columns in blocks of eight, four and two, two in each register: lanes
// (0, 1) hold the even and odd sums of one column, lanes (2, 3) those of the
// next; a last column alone in two lanes.
template <int B, int V>
QX_AVX inline void column_pairs_avx(double* const* y, const double* a, std::size_t rows, const double* const* v) {
  // Works on 2 * B neighbouring columns for V vectors. y[u] points at the first output for vector
  // u, and s[u][q] holds the sums of columns 2q and 2q + 1 against v[u].
  const std::size_t paired = rows & ~std::size_t{1};
  __m256d s[V][B];
#pragma GCC unroll 4
  for (int u = 0; u < V; ++u) {
#pragma GCC unroll 4
    for (int q = 0; q < B; ++q) s[u][q] = _mm256_setzero_pd();
  }
  for (std::size_t k = 0; k < paired; k += 2) {
#pragma GCC unroll 4
    for (int q = 0; q < B; ++q) {
      const double* c0 = a + (2 * q) * rows + k;
      // Rows k and k + 1 of column 2q fill the low half and the same rows of column 2q + 1 the
      // high half, so one multiplication serves both columns.
      const __m256d pair = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(c0)), _mm_loadu_pd(c0 + rows), 1);
#pragma GCC unroll 4
      for (int u = 0; u < V; ++u) {
        // Repeats v[k] and v[k + 1] in both halves to line up with the two columns in `pair`. The
        // cast just suits the intrinsic's parameter type.
        const __m256d vk = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(v[u] + k));
        s[u][q] = _mm256_add_pd(_mm256_mul_pd(pair, vk), s[u][q]);
      }
    }
  }
  for (int u = 0; u < V; ++u) {
    alignas(32) double lanes[4 * B];
#pragma GCC unroll 4
    for (int q = 0; q < B; ++q) _mm256_store_pd(lanes + 4 * q, s[u][q]);
    for (int q = 0; q < 2 * B; ++q) {
      // Column q owns lanes 2q and 2q + 1 of the stored registers: column 3 reads lanes 6 and 7,
      // the high half of the second register. The even sum comes first, as in column_dot.
      double sum = lanes[2 * q] + lanes[2 * q + 1];
      if (paired < rows) sum = sum + a[q * rows + paired] * v[u][paired];
      y[u][q] = 0.0 + sum;
    }
  }
}

// The last column alone: its even and odd sums in two lanes.
QX_AVX inline double single_column_avx(const double* col, std::size_t rows, const double* v) {
  const std::size_t paired = rows & ~std::size_t{1};
  __m128d s = _mm_setzero_pd();
  for (std::size_t k = 0; k < paired; k += 2) s = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(col + k), _mm_loadu_pd(v + k)), s);
  // Lane 0 is the even sum, and unpackhi brings the odd one down from lane 1, which gives the same
  // even + odd step as column_dot.
  double sum = _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
  if (paired < rows) sum = sum + col[paired] * v[paired];
  return 0.0 + sum;
}

// transposed_times for V right-hand sides at once (each column of A read
// once for all of them).
template <int V>
QX_AVX void transposed_times_avx(double* const* y, const double* a, std::size_t rows, const double* const* v,
                                 std::size_t cols) {
  // V * kBlocks is 4 in both uses, so one vector takes eight columns per step and two vectors take
  // four, with four accumulators either way.
  constexpr int kBlocks = V == 1 ? 4 : 2;  // register pairs per right-hand side
  std::size_t j = 0;
  double* yj[V];
  for (; j + 2 * kBlocks <= cols; j += 2 * kBlocks) {
    for (int u = 0; u < V; ++u) yj[u] = y[u] + j;
    column_pairs_avx<kBlocks, V>(yj, a + j * rows, rows, v);
  }
  // Needed for a single vector alone, as with two the loop above already steps by four. For cols =
  // 15, one vector splits the columns as 8, 4, 2 and 1, and two vectors as 4, 4, 4, 2 and 1.
  if (kBlocks > 2 && j + 4 <= cols) {
    for (int u = 0; u < V; ++u) yj[u] = y[u] + j;
    column_pairs_avx<2, V>(yj, a + j * rows, rows, v);
    j += 4;
  }
  if (j + 2 <= cols) {
    for (int u = 0; u < V; ++u) yj[u] = y[u] + j;
    column_pairs_avx<1, V>(yj, a + j * rows, rows, v);
    j += 2;
  }
  _mm256_zeroupper();
  if (j < cols) {
    for (int u = 0; u < V; ++u) y[u][j] = single_column_avx(a + j * rows, rows, v[u]);
  }
}

// Subtracts r r^T from the m x m matrix g for each of the `count` vectors r, stored one after
// another with m entries each. Both triangles are updated. For r = (1, 2) the entries of g lose 1,
// 2, 2 and 4 in storage order.
void subtract_rows_portable(double* g, std::size_t m, const double* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const double* r = rows + i * m;
    for (std::size_t b = 0; b < m; ++b) {
      double* gb = g + b * m;
      for (std::size_t a = 0; a < m; ++a) gb[a] = gb[a] - r[a] * r[b];
    }
  }
}

// Entries a..a+3 of the columns b..b+NB-1: each entry kept in a register
// while the rows are subtracted from it in their order (NB independent
// sums in flight).
template <int NB>
QX_AVX inline void subtract_rows_tile(double* g, std::size_t m, const double* rows, std::size_t count,
                                      std::size_t a, std::size_t b) {
  __m256d acc[NB];
#pragma GCC unroll 8
  // g is read once here and written back once after all the vectors, so `rows` must not overlap
  // it.
  for (int k = 0; k < NB; ++k) acc[k] = _mm256_loadu_pd(g + (b + k) * m + a);
  for (std::size_t i = 0; i < count; ++i) {
    const double* r = rows + i * m;
    const __m256d ra = _mm256_loadu_pd(r + a);
#pragma GCC unroll 8
    for (int k = 0; k < NB; ++k) acc[k] = _mm256_sub_pd(acc[k], _mm256_mul_pd(ra, _mm256_set1_pd(r[b + k])));
  }
#pragma GCC unroll 8
  for (int k = 0; k < NB; ++k) _mm256_storeu_pd(g + (b + k) * m + a, acc[k]);
}

QX_AVX void subtract_rows_avx(double* g, std::size_t m, const double* rows, std::size_t count) {
  constexpr std::size_t kWidth = 8;
  // For m = 11 this is 8: entries 0 to 7 of each column go through tiles, first columns 0 to 7
  // together and then 8, 9 and 10 singly, while entries 8 to 10 of every column are left to the
  // scalar loop at the end.
  const std::size_t m4 = m / 4 * 4;
  for (std::size_t a = 0; a < m4; a += 4) {
    std::size_t b = 0;
    for (; b + kWidth <= m; b += kWidth) subtract_rows_tile<kWidth>(g, m, rows, count, a, b);
    for (; b < m; ++b) subtract_rows_tile<1>(g, m, rows, count, a, b);
  }
  _mm256_zeroupper();
  for (std::size_t b = 0; b < m; ++b) {
    for (std::size_t a = m4; a < m; ++a) {
      double s = g[b * m + a];
      // The vectors are the innermost loop here and the outermost in the portable form, yet each
      // entry sees the same subtractions in increasing i, so the result does not depend on the
      // nesting.
      for (std::size_t i = 0; i < count; ++i) s = s - rows[i * m + a] * rows[i * m + b];
      g[b * m + a] = s;
    }
  }
}

QX_AVX void negated_quotients_avx(double* y, const double* x, double d, std::size_t n) {
  const __m256d dv = _mm256_set1_pd(d);
  // Negative zero has just the sign bit set, so the xor flips the sign and nothing else. It turns
  // +0 into -0 as the scalar -x does, where 0 - x would give +0.
  const __m256d sign = _mm256_set1_pd(-0.0);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, _mm256_div_pd(_mm256_xor_pd(_mm256_loadu_pd(x + i), sign), dv));
  _mm256_zeroupper();
  for (; i < n; ++i) y[i] = -x[i] / d;
}

QX_AVX void subtract_quotients_avx(double* y, const double* x, double d, std::size_t n) {
  const __m256d dv = _mm256_set1_pd(d);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Divides each entry instead of multiplying by 1 / d, because the reciprocal would be rounded
    // on its own and the products could then differ from x[i] / d.
    _mm256_storeu_pd(y + i, _mm256_sub_pd(_mm256_loadu_pd(y + i), _mm256_div_pd(_mm256_loadu_pd(x + i), dv)));
  }
  _mm256_zeroupper();
  for (; i < n; ++i) y[i] = y[i] - x[i] / d;
}

// Column j's sum in four lanes (rows 4q + l in lane l below rows & ~3, in
// increasing q from zero), the lanes added as (l0 + l1) + (l2 + l3), then
// the rows left in order.
void column_dots_portable(double* out, const double* a, std::size_t ld, std::size_t rows, const double* v,
                          std::size_t cols) {
  // For rows = 6 the result is ((p0 + p1) + (p2 + p3)) + p4 + p5, with p_i the product of row i.
  // Below four rows the lanes stay zero and the tail does all the work. `ld` may exceed `rows`, so
  // the columns can be part of a taller matrix.
  const std::size_t rows4 = rows & ~std::size_t{3};
  for (std::size_t j = 0; j < cols; ++j) {
    const double* col = a + j * ld;
    double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
    for (std::size_t i = 0; i < rows4; i += 4) {
      l0 = l0 + col[i] * v[i];
      l1 = l1 + col[i + 1] * v[i + 1];
      l2 = l2 + col[i + 2] * v[i + 2];
      l3 = l3 + col[i + 3] * v[i + 3];
    }
    double s = (l0 + l1) + (l2 + l3);
    for (std::size_t i = rows4; i < rows; ++i) s = s + col[i] * v[i];
    out[j] = s;
  }
}

QX_AVX inline double lanes_sum(__m256d x) {
  alignas(32) double l[4];
  _mm256_store_pd(l, x);
  // The pairing must stay as written, since it repeats the (l0 + l1) + (l2 + l3) of the portable
  // form; another way of folding the register could round differently.
  return (l[0] + l[1]) + (l[2] + l[3]);
}

// Four columns at a time, each block of v loaded once for them.
QX_AVX void column_dots_avx(double* out, const double* a, std::size_t ld, std::size_t rows, const double* v,
                            std::size_t cols) {
  const std::size_t rows4 = rows & ~std::size_t{3};
  std::size_t j = 0;
  // Each column keeps its own accumulator, so taking four together changes the speed and not any
  // sum.
  for (; j + 4 <= cols; j += 4) {
    const double* c0 = a + j * ld;
    const double* c1 = c0 + ld;
    const double* c2 = c1 + ld;
    const double* c3 = c2 + ld;
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    for (std::size_t i = 0; i < rows4; i += 4) {
      const __m256d vi = _mm256_loadu_pd(v + i);
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(c0 + i), vi));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(c1 + i), vi));
      s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(c2 + i), vi));
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(c3 + i), vi));
    }
    double r0 = lanes_sum(s0), r1 = lanes_sum(s1), r2 = lanes_sum(s2), r3 = lanes_sum(s3);
    // These rows are added after the lanes are folded, one at a time, as the portable form does.
    for (std::size_t i = rows4; i < rows; ++i) {
      r0 = r0 + c0[i] * v[i];
      r1 = r1 + c1[i] * v[i];
      r2 = r2 + c2[i] * v[i];
      r3 = r3 + c3[i] * v[i];
    }
    out[j] = r0;
    out[j + 1] = r1;
    out[j + 2] = r2;
    out[j + 3] = r3;
  }
  // Up to three columns are left, each summed in the same lane order as in the blocks of four.
  for (; j < cols; ++j) {
    const double* col = a + j * ld;
    __m256d s = _mm256_setzero_pd();
    for (std::size_t i = 0; i < rows4; i += 4) {
      s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(col + i), _mm256_loadu_pd(v + i)));
    }
    double r = lanes_sum(s);
    for (std::size_t i = rows4; i < rows; ++i) r = r + col[i] * v[i];
    out[j] = r;
  }
  _mm256_zeroupper();
}

// Computes y = A ca + B cb with one running sum per row: all of A's products first, then B's added
// to the same sum. For cols = 2 that is ((a0 ca0 + a1 ca1) + b0 cb0) + b1 cb1. Forming the two
// products separately and adding them would round differently.
void two_column_sums_portable(double* y, const double* a, const double* ca, const double* b, const double* cb,
                              std::size_t rows, std::size_t cols) {
  for (std::size_t i = 0; i < rows; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < cols; ++j) s = s + a[i + j * rows] * ca[j];
    for (std::size_t j = 0; j < cols; ++j) s = s + b[i + j * rows] * cb[j];
    y[i] = s;
  }
}

// Sixteen rows at a time in four registers, then four, then one by one.
template <int B>
QX_AVX inline void row_block_sums_avx(double* y, const double* a, const double* ca, const double* b, const double* cb,
                                      std::size_t rows, std::size_t cols) {
  __m256d s[B];
#pragma GCC unroll 4
  for (int q = 0; q < B; ++q) s[q] = _mm256_setzero_pd();
  // The accumulators are not reset between the halves, so the sums over `a` carry straight on into
  // `b`.
  for (int half = 0; half < 2; ++half) {
    const double* m = half == 0 ? a : b;
    const double* f = half == 0 ? ca : cb;
    for (std::size_t j = 0; j < cols; ++j) {
      const __m256d fj = _mm256_set1_pd(f[j]);
      const double* col = m + j * rows;
#pragma GCC unroll 4
      for (int q = 0; q < B; ++q) s[q] = _mm256_add_pd(s[q], _mm256_mul_pd(_mm256_loadu_pd(col + 4 * q), fj));
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < B; ++q) _mm256_storeu_pd(y + 4 * q, s[q]);
}

QX_AVX void two_column_sums_avx(double* y, const double* a, const double* ca, const double* b, const double* cb,
                                std::size_t rows, std::size_t cols) {
  std::size_t i = 0;
  for (; i + 16 <= rows; i += 16) row_block_sums_avx<4>(y + i, a + i, ca, b + i, cb, rows, cols);
  // No row has a special order here, so any split into blocks gives the same sums: 23 rows go as
  // 16, then 4, then 3 scalar ones.
  for (; i + 4 <= rows; i += 4) row_block_sums_avx<1>(y + i, a + i, ca, b + i, cb, rows, cols);
  _mm256_zeroupper();
  for (; i < rows; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < cols; ++j) s = s + a[i + j * rows] * ca[j];
    for (std::size_t j = 0; j < cols; ++j) s = s + b[i + j * rows] * cb[j];
    y[i] = s;
  }
}

bool use_avx(SolveKernels kernels) {
  // The processor is asked once, on the first call, and the answer is kept for later ones.
  static const bool avx = core::cpu_has_avx();
  return kernels == SolveKernels::Best && avx;
}

// Runs the AVX kernel or the portable one, as `kernels` and the processor allow.
template <class F, class... A>
void run_kernel(SolveKernels kernels, F avx, F portable, A... args) {
  (use_avx(kernels) ? avx : portable)(args...);
}

}  // namespace

void matrix_times(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols,
                  SolveKernels kernels) {
  run_kernel(kernels, matrix_times_avx, matrix_times_portable, y, a, rows, v, cols);
}

void transposed_times(double* y, const double* a, std::size_t rows, const double* v, std::size_t cols,
                      SolveKernels kernels) {
  // The AVX kernel takes arrays of pointers, one per vector, so its signature differs from the
  // portable one and run_kernel, which needs both of one type, cannot be used.
  if (use_avx(kernels)) {
    double* ys[1] = {y};
    const double* vs[1] = {v};
    transposed_times_avx<1>(ys, a, rows, vs, cols);
  } else {
    transposed_times_portable(y, a, rows, v, cols);
  }
}

// Gives for each vector what transposed_times would, but the AVX path reads most of A once instead
// of twice. y1 and y2 must not overlap, as their entries are written in turn.
void transposed_times2(double* y1, double* y2, const double* a, std::size_t rows, const double* v1, const double* v2,
                       std::size_t cols, SolveKernels kernels) {
  if (use_avx(kernels)) {
    double* ys[2] = {y1, y2};
    const double* vs[2] = {v1, v2};
    transposed_times_avx<2>(ys, a, rows, vs, cols);
  } else {
    transposed_times_portable(y1, a, rows, v1, cols);
    transposed_times_portable(y2, a, rows, v2, cols);
  }
}

// There is no kernel choice for the caller, as each entry is a single negation and division with
// no sum whose order could differ.
void negated_quotients(double* y, const double* x, double d, std::size_t n) {
  if (use_avx(SolveKernels::Best)) {
    negated_quotients_avx(y, x, d, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) y[i] = -x[i] / d;
  }
}

void subtract_quotients(double* y, const double* x, double d, std::size_t n) {
  if (use_avx(SolveKernels::Best)) {
    subtract_quotients_avx(y, x, d, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) y[i] = y[i] - x[i] / d;
  }
}

// The sums start from their first products, not from zero. For n = 11, r0 to r3 take products 0 to
// 3 and then 4 to 7, r2 and r3 are folded into r0 and r1, products 8 and 9 join those two, and
// product 10 is added last to r0 + r1.
double packet_dot(const double* a, const double* b, std::size_t n) {
  // Handled apart because the code below reads two entries at once.
  if (n < 2) return n == 0 ? 0.0 : a[0] * b[0];
  const std::size_t end2 = n & ~std::size_t{1};
  double r0 = a[0] * b[0], r1 = a[1] * b[1];
  // True from n = 4 upwards, so entries 2 and 3 exist; n = 2 and 3 use r0 and r1 alone.
  if (end2 > 2) {
    const std::size_t end4 = n & ~std::size_t{3};
    double r2 = a[2] * b[2], r3 = a[3] * b[3];
    for (std::size_t k = 4; k < end4; k += 4) {
      r0 = r0 + a[k] * b[k];
      r1 = r1 + a[k + 1] * b[k + 1];
      r2 = r2 + a[k + 2] * b[k + 2];
      r3 = r3 + a[k + 3] * b[k + 3];
    }
    // The fold comes before the leftover pair is added; swapping the two steps would change the
    // rounding.
    r0 = r0 + r2;
    r1 = r1 + r3;
    if (end2 > end4) {
      r0 = r0 + a[end4] * b[end4];
      r1 = r1 + a[end4 + 1] * b[end4 + 1];
    }
  }
  double s = r0 + r1;
  if (end2 < n) s = s + a[end2] * b[end2];
  return s;
}

void columns_times(double* y, const double* w, std::size_t n, const double* v, std::size_t cols,
                   SolveKernels kernels) {
  run_kernel(kernels, columns_times_avx, columns_times_portable, y, w, n, v, cols);
}

// With count = 0, g keeps its values, as each entry is at most loaded and stored back.
void subtract_row_products(double* g, std::size_t m, const double* rows, std::size_t count, SolveKernels kernels) {
  run_kernel(kernels, subtract_rows_avx, subtract_rows_portable, g, m, rows, count);
}

void column_dots(double* out, const double* a, std::size_t ld, std::size_t rows, const double* v, std::size_t cols,
                 SolveKernels kernels) {
  run_kernel(kernels, column_dots_avx, column_dots_portable, out, a, ld, rows, v, cols);
}

void two_column_sums(double* y, const double* a, const double* ca, const double* b, const double* cb,
                     std::size_t rows, std::size_t cols, SolveKernels kernels) {
  run_kernel(kernels, two_column_sums_avx, two_column_sums_portable, y, a, ca, b, cb, rows, cols);
}

}  // namespace qx::inference::detail
