// The AVX build of the element-wise kernels: four doubles per 256-bit
// operation, then the remaining elements one at a time through the same
// scalar formulas as the portable build. Compiled for AVX function by function
// and only called after the processor was found to have it.
#include <immintrin.h>

#include "root/expr/kernels_table.hpp"
#include "root/expr/ops.hpp"

namespace qx::root::expr::detail {

namespace {

#define QX_AVX __attribute__((target("avx")))

QX_AVX inline __m256d v_min(__m256d a, __m256d b) {
  const __m256d pick_b = _mm256_or_pd(_mm256_cmp_pd(a, a, _CMP_UNORD_Q), _mm256_cmp_pd(b, a, _CMP_LT_OQ));
  return _mm256_blendv_pd(a, b, pick_b);
}
// a / b, and 0 where b is 0 (op_div).
QX_AVX inline __m256d v_div(__m256d a, __m256d b) {
  const __m256d zero_divisor = _mm256_cmp_pd(b, _mm256_setzero_pd(), _CMP_EQ_OQ);
  return _mm256_andnot_pd(zero_divisor, _mm256_div_pd(a, b));
}
QX_AVX inline __m256d v_max(__m256d a, __m256d b) {
  const __m256d pick_b = _mm256_or_pd(_mm256_cmp_pd(a, a, _CMP_UNORD_Q), _mm256_cmp_pd(b, a, _CMP_GT_OQ));
  return _mm256_blendv_pd(a, b, pick_b);
}

// NAME(dst, src, n): dst[i] = OP(a, b) with a, b the dst and src values in the
// order the kernel names.
#define QX_AVX_COLUMNS(NAME, A, B, VEXPR, SOP)                      \
  QX_AVX void NAME(double* dst, const double* src, std::size_t n) { \
    std::size_t i = 0;                                              \
    for (; i + 4 <= n; i += 4) {                                    \
      const __m256d d = _mm256_loadu_pd(dst + i);                   \
      const __m256d s = _mm256_loadu_pd(src + i);                   \
      const __m256d a = A, b = B;                                   \
      _mm256_storeu_pd(dst + i, VEXPR);                             \
    }                                                               \
    for (; i < n; ++i) {                                            \
      const double d = dst[i], s = src[i];                          \
      dst[i] = SOP(A, B);                                           \
    }                                                               \
  }

#define QX_AVX_SCALAR(NAME, A, B, VEXPR, SOP)              \
  QX_AVX void NAME(double* dst, double x, std::size_t n) { \
    const __m256d xv = _mm256_set1_pd(x);                  \
    std::size_t i = 0;                                     \
    for (; i + 4 <= n; i += 4) {                           \
      const __m256d d = _mm256_loadu_pd(dst + i);          \
      const __m256d s = xv;                                \
      const __m256d a = A, b = B;                          \
      _mm256_storeu_pd(dst + i, VEXPR);                    \
    }                                                      \
    for (; i < n; ++i) {                                   \
      const double d = dst[i], s = x;                      \
      dst[i] = SOP(A, B);                                  \
    }                                                      \
  }

QX_AVX_COLUMNS(add, d, s, _mm256_add_pd(a, b), op_add)
QX_AVX_COLUMNS(sub, d, s, _mm256_sub_pd(a, b), op_sub)
QX_AVX_COLUMNS(rsub, s, d, _mm256_sub_pd(a, b), op_sub)
QX_AVX_COLUMNS(mul, d, s, _mm256_mul_pd(a, b), op_mul)
QX_AVX_COLUMNS(div, d, s, v_div(a, b), op_div)
QX_AVX_COLUMNS(rdiv, s, d, v_div(a, b), op_div)
QX_AVX_COLUMNS(min, d, s, v_min(a, b), op_min)
QX_AVX_COLUMNS(rmin, s, d, v_min(a, b), op_min)
QX_AVX_COLUMNS(max, d, s, v_max(a, b), op_max)
QX_AVX_COLUMNS(rmax, s, d, v_max(a, b), op_max)

QX_AVX_SCALAR(add_s, s, d, _mm256_add_pd(a, b), op_add)
QX_AVX_SCALAR(sub_s, d, s, _mm256_sub_pd(a, b), op_sub)
QX_AVX_SCALAR(s_sub, s, d, _mm256_sub_pd(a, b), op_sub)
QX_AVX_SCALAR(mul_s, s, d, _mm256_mul_pd(a, b), op_mul)
QX_AVX_SCALAR(div_s, d, s, v_div(a, b), op_div)
QX_AVX_SCALAR(s_div, s, d, v_div(a, b), op_div)
QX_AVX_SCALAR(min_s, d, s, v_min(a, b), op_min)
QX_AVX_SCALAR(s_min, s, d, v_min(a, b), op_min)
QX_AVX_SCALAR(max_s, d, s, v_max(a, b), op_max)
QX_AVX_SCALAR(s_max, s, d, v_max(a, b), op_max)

}  // namespace

const KernelTable& avx_kernels() {
  static const KernelTable table{
      add,   sub,   rsub,  mul,   div,   rdiv,  min,   rmin,  max,   rmax,
      add_s, sub_s, s_sub, mul_s, div_s, s_div, min_s, s_min, max_s, s_max,
  };
  return table;
}

}  // namespace qx::root::expr::detail
