// The four-lane AVX2 bodies of the Poisson kernels. Logarithms are taken per
// bin with the same std::log as the scalar kernels, so every term equals its
// scalar counterpart bit for bit; only the lane summation order differs.
#include <immintrin.h>

#include "compute/poisson_internal.hpp"

namespace qx::compute::detail {

namespace {

struct Block {
  __m256d lam, n, lgam, w;
};

// Reads bins i to i + 3 of all four spans, so i + 3 must be a valid index. The unaligned loads
// accept any span start.
__attribute__((target("avx2"))) inline Block load_block(Bins e, Bins o, Bins l, Bins w, std::size_t i) {
  return {_mm256_loadu_pd(e.data() + i), _mm256_loadu_pd(o.data() + i), _mm256_loadu_pd(l.data() + i),
          _mm256_loadu_pd(w.data() + i)};
}

// Takes the logarithm of every lane whatever its weight. A zero lambda gives -inf, and with n = 0
// the product is NaN, which a zero weight cannot cancel; zero_safe_terms exists for such bins.
__attribute__((target("avx2"))) inline __m256d logs(Bins e, std::size_t i) {
  alignas(32) double v[4] = {std::log(e[i]), std::log(e[i + 1]), std::log(e[i + 2]), std::log(e[i + 3])};
  return _mm256_load_pd(v);
}

// ((lgam - L * n) * w) + lam
__attribute__((target("avx2"))) inline __m256d plain_terms(Bins e, Bins o, Bins l, Bins w, std::size_t i) {
  const Block b = load_block(e, o, l, w, i);
  const __m256d t = _mm256_mul_pd(logs(e, i), b.n);
  const __m256d u = _mm256_sub_pd(b.lgam, t);
  const __m256d v = _mm256_mul_pd(u, b.w);
  return _mm256_add_pd(v, b.lam);
}

// All-zero block: lam. Otherwise lam + w * (lgam - n * L), L = 0 for zero weights.
__attribute__((target("avx2"))) inline __m256d zero_safe_terms(Bins e, Bins o, Bins l, Bins w, std::size_t i) {
  const Block b = load_block(e, o, l, w, i);
  const __m256d zero = _mm256_setzero_pd();
  // The ordered comparison is false for NaN, so a NaN weight counts as nonzero, in agreement with
  // the != test below.
  const __m256d is_zero = _mm256_cmp_pd(b.w, zero, _CMP_EQ_OQ);
  if (_mm256_movemask_pd(is_zero) == 0xF) return b.lam;
  alignas(32) double lv[4];
  // With weights 1, 0, 0, 0 only the first lane calls std::log. The others get L = 0, so their
  // bracket stays finite for finite lgam and n, and the zero weight removes it, leaving lambda.
  for (int j = 0; j < 4; ++j) lv[j] = w[i + j] != 0.0 ? std::log(e[i + j]) : 0.0;
  const __m256d L = _mm256_load_pd(lv);
  const __m256d nl = _mm256_mul_pd(b.n, L);
  const __m256d d = _mm256_sub_pd(b.lgam, nl);
  return _mm256_add_pd(b.lam, _mm256_mul_pd(b.w, d));
}

__attribute__((target("avx2"))) inline double reduce_plain(__m256d acc) {
  alignas(32) double a[4];
  _mm256_store_pd(a, acc);
  return (a[0] + a[1]) + (a[2] + a[3]);
}

// c holds how much more than y the sum really gained, and the next term is corrected by it. From s
// = 1e16, adding 1 leaves s unchanged and sets c = -1; adding 1 again gives y = 2 and s = 1e16 +
// 2. Compiler options that reassociate floating-point math would cancel c to zero.
__attribute__((target("avx2"))) inline void kahan_lane_add(__m256d& s, __m256d& c, __m256d x) {
  const __m256d y = _mm256_sub_pd(x, c);
  const __m256d t = _mm256_add_pd(s, y);
  c = _mm256_sub_pd(_mm256_sub_pd(t, s), y);
  s = t;
}

__attribute__((target("avx2"))) inline Kahan reduce_kahan(__m256d s, __m256d c) {
  alignas(32) double sv[4], cv[4];
  _mm256_store_pd(sv, s);
  _mm256_store_pd(cv, c);
  Kahan k;
  // A lane's corrected total is s - c, hence the negated compensation; it goes in before the much
  // larger sum.
  for (int j = 0; j < 4; ++j) {
    k.add(-cv[j]);
    k.add(sv[j]);
  }
  return Kahan{k.s, 0.0};  // the leftover compensation is discarded
}

}  // namespace

__attribute__((target("avx2"))) double poisson_plain_avx2(Bins e, Bins o, Bins l, Bins w) {
  const std::size_t n = e.size(), blocks = n / 4;
  __m256d acc = _mm256_setzero_pd();
  for (std::size_t b = 0; b < blocks; ++b) acc = _mm256_add_pd(acc, plain_terms(e, o, l, w, 4 * b));
  double s = reduce_plain(acc);
  // Handles the last n % 4 bins: n = 10 has two blocks and leaves bins 8 and 9. Empty input skips
  // both loops and returns 0.0.
  for (std::size_t i = 4 * blocks; i < n; ++i) s = s + plain_term(e[i], o[i], l[i], w[i]);
  return s;
}

__attribute__((target("avx2"))) double poisson_zero_safe_avx2(Bins e, Bins o, Bins l, Bins w) {
  const std::size_t n = e.size(), blocks = n / 4;
  __m256d acc = _mm256_setzero_pd();
  for (std::size_t b = 0; b < blocks; ++b) acc = _mm256_add_pd(acc, zero_safe_terms(e, o, l, w, 4 * b));
  double s = reduce_plain(acc);
  // The tail needs the zero-skipping term too, or an empty bin there could bring in the logarithm
  // of zero.
  for (std::size_t i = 4 * blocks; i < n; ++i) s = s + zero_skip_term(e[i], o[i], l[i], w[i]);
  return s;
}

__attribute__((target("avx2"))) double poisson_kahan_avx2(Bins e, Bins o, Bins l, Bins w) {
  const std::size_t n = e.size(), blocks = n / 4;
  __m256d s = _mm256_setzero_pd(), c = _mm256_setzero_pd();
  for (std::size_t b = 0; b < blocks; ++b) kahan_lane_add(s, c, plain_terms(e, o, l, w, 4 * b));
  // The lanes are reduced before the tail, so the remaining bins are compensated against the full
  // running sum.
  Kahan k = reduce_kahan(s, c);
  for (std::size_t i = 4 * blocks; i < n; ++i) k.add(plain_term(e[i], o[i], l[i], w[i]));
  return k.s;
}

__attribute__((target("avx2"))) double poisson_kahan_zero_safe_avx2(Bins e, Bins o, Bins l, Bins w) {
  const std::size_t n = e.size(), blocks = n / 4;
  __m256d s = _mm256_setzero_pd(), c = _mm256_setzero_pd();
  for (std::size_t b = 0; b < blocks; ++b) kahan_lane_add(s, c, zero_safe_terms(e, o, l, w, 4 * b));
  Kahan k = reduce_kahan(s, c);
  for (std::size_t i = 4 * blocks; i < n; ++i) k.add(zero_skip_term(e[i], o[i], l[i], w[i]));
  return k.s;
}

}  // namespace qx::compute::detail
