// The subspace step's loops; see the header for the order of every entry.
#include "inference/optimize/subspace_kernels.hpp"

#include <immintrin.h>

namespace qx::inference::detail {

namespace {

#define QX_AVX __attribute__((target("avx")))

void columns_times_portable(double* y, const double* w, std::size_t n, const double* v, std::size_t cols) {
  for (std::size_t i = 0; i < n; ++i) y[i] = w[i] * v[0];
  for (std::size_t j = 1; j < cols; ++j) {
    const double* col = w + j * n;
    for (std::size_t i = 0; i < n; ++i) y[i] = y[i] + col[i] * v[j];
  }
}

QX_AVX void columns_times_avx(double* y, const double* w, std::size_t n, const double* v, std::size_t cols) {
  const std::size_t n4 = n / 4 * 4;
  const __m256d v0 = _mm256_set1_pd(v[0]);
  for (std::size_t i = 0; i < n4; i += 4) _mm256_storeu_pd(y + i, _mm256_mul_pd(_mm256_loadu_pd(w + i), v0));
  for (std::size_t i = n4; i < n; ++i) y[i] = w[i] * v[0];
  for (std::size_t j = 1; j < cols; ++j) {
    const double* col = w + j * n;
    const __m256d vj = _mm256_set1_pd(v[j]);
    for (std::size_t i = 0; i < n4; i += 4) {
      _mm256_storeu_pd(y + i, _mm256_add_pd(_mm256_loadu_pd(y + i), _mm256_mul_pd(_mm256_loadu_pd(col + i), vj)));
    }
    for (std::size_t i = n4; i < n; ++i) y[i] = y[i] + col[i] * v[j];
  }
  _mm256_zeroupper();
}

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
      for (std::size_t i = 0; i < count; ++i) s = s - rows[i * m + a] * rows[i * m + b];
      g[b * m + a] = s;
    }
  }
}

bool use_avx(SolveKernels kernels) {
  static const bool avx = __builtin_cpu_supports("avx");
  return kernels == SolveKernels::Best && avx;
}

}  // namespace

void columns_times(double* y, const double* w, std::size_t n, const double* v, std::size_t cols,
                   SolveKernels kernels) {
  if (use_avx(kernels)) {
    columns_times_avx(y, w, n, v, cols);
  } else {
    columns_times_portable(y, w, n, v, cols);
  }
}

void subtract_row_products(double* g, std::size_t m, const double* rows, std::size_t count, SolveKernels kernels) {
  if (use_avx(kernels)) {
    subtract_rows_avx(g, m, rows, count);
  } else {
    subtract_rows_portable(g, m, rows, count);
  }
}

}  // namespace qx::inference::detail
