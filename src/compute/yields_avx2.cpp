// Four-lane AVX2 forms of the yield accumulation; each lane does the scalar
// arithmetic of its bin in the same order, then a scalar tail.
#include <immintrin.h>

#include "compute/yields.hpp"

namespace qx::compute::detail {

// Does the yield arithmetic four doubles at a time with AVX2 intrinsics. The functions share one
// pattern: a vector loop covers the positions below vec, the length rounded down to a multiple of
// 4, and a scalar loop finishes the rest. The target attribute enables AVX2 function by function,
// so a caller must first know that the processor has it. Only the size of the first span is read,
// so the other spans must be at least as long.
__attribute__((target("avx2"))) void accumulate_yields_avx2(std::span<double> total, std::span<const double> base,
                                                            std::span<const double> delta,
                                                            std::span<const double> factor) {
  // For n = 10, n % 4 is 2 and vec is 8: two vector steps, then positions 8 and 9 one by one. For
  // n = 3, vec is 0 and only the scalar loop runs.
  const std::size_t n = total.size(), vec = n - n % 4;
  double* t = total.data();
  const double *b = base.data(), *d = delta.data(), *f = factor.data();
  for (std::size_t i = 0; i < vec; i += 4) {
    // Unaligned loads are needed because a span of doubles promises no 32-byte alignment.
    const __m256d bd = _mm256_add_pd(_mm256_loadu_pd(b + i), _mm256_loadu_pd(d + i));
    _mm256_storeu_pd(t + i, _mm256_add_pd(_mm256_mul_pd(bd, _mm256_loadu_pd(f + i)), _mm256_loadu_pd(t + i)));
  }
  for (std::size_t i = vec; i < n; ++i) t[i] = (b[i] + d[i]) * f[i] + t[i];
}

__attribute__((target("avx2"))) void accumulate_yields_avx2(std::span<double> total, std::span<const double> base,
                                                            std::span<const double> factor) {
  const std::size_t n = total.size(), vec = n - n % 4;
  double* t = total.data();
  const double *b = base.data(), *f = factor.data();
  for (std::size_t i = 0; i < vec; i += 4) {
    const __m256d bf = _mm256_mul_pd(_mm256_loadu_pd(b + i), _mm256_loadu_pd(f + i));
    // Product and sum are separate steps, so the product is rounded before the addition; a fused
    // step would round once and could change the last bit.
    _mm256_storeu_pd(t + i, _mm256_add_pd(bf, _mm256_loadu_pd(t + i)));
  }
  for (std::size_t i = vec; i < n; ++i) t[i] = b[i] * f[i] + t[i];
}

__attribute__((target("avx2"))) void multiply_avx2(std::span<double> out, std::span<const double> a,
                                                   std::span<const double> b) {
  const std::size_t n = out.size(), vec = n - n % 4;
  double* o = out.data();
  const double *x = a.data(), *y = b.data();
  // Both loads of a step come before its store, so out may be exactly a or b; with an overlap at
  // an offset the result could differ from the scalar loop's.
  for (std::size_t i = 0; i < vec; i += 4)
    _mm256_storeu_pd(o + i, _mm256_mul_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
  for (std::size_t i = vec; i < n; ++i) o[i] = x[i] * y[i];
}

__attribute__((target("avx2"))) void multiply_avx2(std::span<double> out, std::span<const double> a, double b) {
  const std::size_t n = out.size(), vec = n - n % 4;
  double* o = out.data();
  const double* x = a.data();
  // Each lane gets a copy of b, set up once before the loop; the tail uses b itself.
  const __m256d s = _mm256_set1_pd(b);
  for (std::size_t i = 0; i < vec; i += 4) _mm256_storeu_pd(o + i, _mm256_mul_pd(_mm256_loadu_pd(x + i), s));
  for (std::size_t i = vec; i < n; ++i) o[i] = x[i] * b;
}

__attribute__((target("avx2"))) void add_avx2(std::span<double> out, std::span<const double> a,
                                              std::span<const double> b) {
  const std::size_t n = out.size(), vec = n - n % 4;
  double* o = out.data();
  const double *x = a.data(), *y = b.data();
  for (std::size_t i = 0; i < vec; i += 4)
    _mm256_storeu_pd(o + i, _mm256_add_pd(_mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
  for (std::size_t i = vec; i < n; ++i) o[i] = x[i] + y[i];
}

}  // namespace qx::compute::detail
