// Four-lane AVX2 forms of the HistoSys kernels and scaling; each lane does
// the scalar arithmetic of its bin in the same order, then a scalar tail.
#include <immintrin.h>

#include "compute/histosys.hpp"
#include "compute/histosys_internal.hpp"

namespace qx::compute::detail {

namespace {

// The kernels' bodies; with kFromZero the delta of every bin is 0.0, not
// read from `out` (the same additions with the value 0.0).
template <bool kFromZero>
__attribute__((target("avx2"))) inline __m256d delta_at(const double* out) {
  // The choice is made at compile time, so the from-zero kernels hold no load of `out`, and its
  // old contents, even NaN, never reach a result.
  if constexpr (kFromZero)
    return _mm256_setzero_pd();
  else
    return _mm256_loadu_pd(out);
}

// Adds alpha times a one-sided difference to each bin; the sign of alpha fixes the side for the
// whole call. With lo = 8, nom = 10, hi = 13, alpha = 0.5 adds 3 * 0.5 = 1.5 and alpha = -0.5 adds
// 2 * -0.5 = -1. Only the size of `out` is read, so the other spans must be at least as long.
template <bool kFromZero>
__attribute__((target("avx2"))) void code0_body(std::span<double> out, double alpha, std::span<const double> lo,
                                                std::span<const double> nom, std::span<const double> hi) {
  // vec rounds n down to a multiple of four: n = 10 gives 8, leaving bins 8 and 9 to the tail
  // loop, and n = 3 gives 0, so the tail does everything.
  const std::size_t n = out.size(), vec = n - n % 4;
  const __m256d a = _mm256_set1_pd(alpha);
  // Zero, -0.0 included, takes the hi side. NaN compares false and takes the lo side, but the
  // product is NaN either way.
  const bool up = alpha >= 0.0;
  for (std::size_t i = 0; i < vec; i += 4) {
    const __m256d nm = _mm256_loadu_pd(nom.data() + i);
    const __m256d diff =
        up ? _mm256_sub_pd(_mm256_loadu_pd(hi.data() + i), nm) : _mm256_sub_pd(nm, _mm256_loadu_pd(lo.data() + i));
    const __m256d d = delta_at<kFromZero>(out.data() + i);
    // Multiply and add stay two separately rounded steps; a fused form would round once and could
    // differ in the last bit from arithmetic that rounds twice. The addition matters even when d
    // is 0.0, because it turns a -0.0 product into +0.0, just as adding into a zeroed buffer does.
    _mm256_storeu_pd(out.data() + i, _mm256_add_pd(_mm256_mul_pd(diff, a), d));
  }
  for (std::size_t i = vec; i < n; ++i)
    out[i] = histosys_code0_apply(kFromZero ? 0.0 : out[i], alpha, lo[i], nom[i], hi[i]);
}

// Splits the shift into the distance of the lo/hi midpoint from nom, scaled by k, and half the hi
// - lo spread, scaled by alpha. With lo = 8, nom = 10, hi = 13 that is 0.5 * k + 2.5 * alpha.
template <bool kFromZero>
__attribute__((target("avx2"))) void code2_body(std::span<double> out, double alpha, std::span<const double> lo,
                                                std::span<const double> nom, std::span<const double> hi) {
  const std::size_t n = out.size(), vec = n - n % 4;
  // k depends on alpha alone, so it is computed once and shared, which gives the lanes and the
  // tail the identical factor.
  const double kk = histosys_code2_k(alpha);
  const __m256d a = _mm256_set1_pd(alpha), k = _mm256_set1_pd(kk), half = _mm256_set1_pd(0.5);
  for (std::size_t i = 0; i < vec; i += 4) {
    const __m256d h = _mm256_loadu_pd(hi.data() + i), l = _mm256_loadu_pd(lo.data() + i);
    const __m256d nm = _mm256_loadu_pd(nom.data() + i), d = delta_at<kFromZero>(out.data() + i);
    const __m256d sym = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_add_pd(h, l), half), nm), k);
    const __m256d asym = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(h, l), half), a);
    // The two parts are summed before the old delta joins, whereas code4p_body starts from the
    // delta. Swapping the order can change the last bits.
    _mm256_storeu_pd(out.data() + i, _mm256_add_pd(_mm256_add_pd(sym, asym), d));
  }
  for (std::size_t i = vec; i < n; ++i)
    out[i] = histosys_code2_apply(kFromZero ? 0.0 : out[i], alpha, kk, lo[i], nom[i], hi[i]);
}

template <bool kFromZero>
__attribute__((target("avx2"))) void code4p_body(std::span<double> out, double alpha, std::span<const double> lo,
                                                 std::span<const double> nom, std::span<const double> hi) {
  // The comparisons are strict, so alpha of exactly 1 or -1 stays with the polynomial form, and so
  // does NaN, for which both are false. Alpha is the same for every bin, so one test serves the
  // whole call.
  if (alpha > 1.0 || alpha < -1.0) {
    // Linear outside [-1, 1]: the Code0 arithmetic with the side of alpha.
    code0_body<kFromZero>(out, alpha, lo, nom, hi);
    return;
  }
  const std::size_t n = out.size(), vec = n - n % 4;
  const double pp = histosys_code4p_poly(alpha);
  const __m256d a = _mm256_set1_pd(alpha), p = _mm256_set1_pd(pp);
  const __m256d half = _mm256_set1_pd(0.5), sixteenth = _mm256_set1_pd(0.0625);
  for (std::size_t i = 0; i < vec; i += 4) {
    const __m256d h = _mm256_loadu_pd(hi.data() + i), l = _mm256_loadu_pd(lo.data() + i);
    const __m256d nm = _mm256_loadu_pd(nom.data() + i), d = delta_at<kFromZero>(out.data() + i);
    // u is the step from nom up to hi and dn the step from lo up to nom. With lo = 8, nom = 10, hi
    // = 13 they are 3 and 2, so the bin gains 2.5 * alpha + 0.0625 * p. When the steps are equal
    // the polynomial part is zero for finite p and only the linear part remains.
    const __m256d u = _mm256_sub_pd(h, nm), dn = _mm256_sub_pd(nm, l);
    const __m256d lin = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(u, dn), half), a);
    const __m256d poly = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(u, dn), sixteenth), p);
    _mm256_storeu_pd(out.data() + i, _mm256_add_pd(_mm256_add_pd(d, lin), poly));
  }
  for (std::size_t i = vec; i < n; ++i)
    out[i] = histosys_code4p_apply(kFromZero ? 0.0 : out[i], alpha, pp, lo[i], nom[i], hi[i]);
}

}  // namespace

// The templates sit in an unnamed namespace, so other translation units reach them through
// wrappers like this one. The `false` argument makes `out` an input as well: the shift is added to
// what it holds.
__attribute__((target("avx2"))) void histosys_code0_avx2(std::span<double> out, double alpha,
                                                         std::span<const double> lo, std::span<const double> nom,
                                                         std::span<const double> hi) {
  code0_body<false>(out, alpha, lo, nom, hi);
}
__attribute__((target("avx2"))) void histosys_code2_avx2(std::span<double> out, double alpha,
                                                         std::span<const double> lo, std::span<const double> nom,
                                                         std::span<const double> hi) {
  code2_body<false>(out, alpha, lo, nom, hi);
}
__attribute__((target("avx2"))) void histosys_code4p_avx2(std::span<double> out, double alpha,
                                                          std::span<const double> lo, std::span<const double> nom,
                                                          std::span<const double> hi) {
  code4p_body<false>(out, alpha, lo, nom, hi);
}
// With `true`, `out` is only written, so it need not be initialised.
__attribute__((target("avx2"))) void histosys_code0_from_zero_avx2(std::span<double> out, double alpha,
                                                                   std::span<const double> lo,
                                                                   std::span<const double> nom,
                                                                   std::span<const double> hi) {
  code0_body<true>(out, alpha, lo, nom, hi);
}
__attribute__((target("avx2"))) void histosys_code2_from_zero_avx2(std::span<double> out, double alpha,
                                                                   std::span<const double> lo,
                                                                   std::span<const double> nom,
                                                                   std::span<const double> hi) {
  code2_body<true>(out, alpha, lo, nom, hi);
}
__attribute__((target("avx2"))) void histosys_code4p_from_zero_avx2(std::span<double> out, double alpha,
                                                                    std::span<const double> lo,
                                                                    std::span<const double> nom,
                                                                    std::span<const double> hi) {
  code4p_body<true>(out, alpha, lo, nom, hi);
}

__attribute__((target("avx2"))) void scale_in_place_avx2(std::span<double> values, double x) {
  const std::size_t n = values.size(), vec = n - n % 4;
  const __m256d s = _mm256_set1_pd(x);
  for (std::size_t i = 0; i < vec; i += 4)
    _mm256_storeu_pd(values.data() + i, _mm256_mul_pd(_mm256_loadu_pd(values.data() + i), s));
  for (std::size_t i = vec; i < n; ++i) values[i] = values[i] * x;
}

// The dalpha sums: four terms at a time with the terms kernels' arithmetic,
// then added to the running sum one by one in bin order.
namespace {
// Floating-point addition depends on order, so the lanes may not be summed among themselves first.
// With acc = 1e16 and four terms of 1, adding one by one leaves 1e16, since each 1 is rounded
// away, while adding their sum gives 1e16 + 4.
__attribute__((target("avx2"))) inline double add_lanes_in_order(double acc, __m256d t) {
  // _mm256_store_pd requires a 32-byte aligned address, which a plain double array does not
  // guarantee.
  alignas(32) double v[4];
  _mm256_store_pd(v, t);
  acc = acc + v[0];
  acc = acc + v[1];
  acc = acc + v[2];
  return acc + v[3];
}
}  // namespace

// Sums w * (side - nom) * sign. Passing lo with sign = -1 yields nom - lo, the factor code0_body
// puts on a negative alpha; passing hi with sign = 1 yields hi - nom, its factor otherwise.
__attribute__((target("avx2"))) double histosys_linear_dalpha_sum_avx2(std::span<const double> w,
                                                                       std::span<const double> side,
                                                                       std::span<const double> nom, double sign) {
  const std::size_t n = w.size(), vec = n - n % 4;
  const __m256d sg = _mm256_set1_pd(sign);
  double acc = 0.0;
  for (std::size_t i = 0; i < vec; i += 4) {
    const __m256d diff = _mm256_sub_pd(_mm256_loadu_pd(side.data() + i), _mm256_loadu_pd(nom.data() + i));
    acc = add_lanes_in_order(acc, _mm256_mul_pd(_mm256_loadu_pd(w.data() + i), _mm256_mul_pd(diff, sg)));
  }
  // The parentheses repeat the grouping used in the lanes: difference, then sign, then weight.
  // Regrouping could change the rounding.
  for (std::size_t i = vec; i < n; ++i) acc = acc + w[i] * ((side[i] - nom[i]) * sign);
  return acc;
}

// Each term is the bracket of code4p_body differentiated by alpha when dp is the derivative of its
// polynomial: the linear part loses its alpha and dp stands where p stood. With lo = 8, nom = 10,
// hi = 13, dp = 8 and w = 2, a bin gives 2 * (2.5 + 0.5) = 6.
__attribute__((target("avx2"))) double histosys_code4p_dalpha_sum_avx2(std::span<const double> w,
                                                                       std::span<const double> lo,
                                                                       std::span<const double> nom,
                                                                       std::span<const double> hi, double dp) {
  const std::size_t n = w.size(), vec = n - n % 4;
  const __m256d half = _mm256_set1_pd(0.5), sixteenth = _mm256_set1_pd(0.0625), p = _mm256_set1_pd(dp);
  double acc = 0.0;
  for (std::size_t i = 0; i < vec; i += 4) {
    const __m256d nm = _mm256_loadu_pd(nom.data() + i);
    const __m256d u = _mm256_sub_pd(_mm256_loadu_pd(hi.data() + i), nm);
    const __m256d d = _mm256_sub_pd(nm, _mm256_loadu_pd(lo.data() + i));
    const __m256d lin = _mm256_mul_pd(_mm256_add_pd(u, d), half);
    const __m256d poly = _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(u, d), sixteenth), p);
    acc = add_lanes_in_order(acc, _mm256_mul_pd(_mm256_loadu_pd(w.data() + i), _mm256_add_pd(lin, poly)));
  }
  for (std::size_t i = vec; i < n; ++i) {
    const double u = hi[i] - nom[i], d = nom[i] - lo[i];
    // (u - d) * 0.0625 * dp evaluates left to right, which is the grouping of poly above.
    acc = acc + w[i] * ((u + d) * 0.5 + (u - d) * 0.0625 * dp);
  }
  return acc;
}

}  // namespace qx::compute::detail
