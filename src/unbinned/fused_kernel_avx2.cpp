// The AVX2 forms of the Gaussian kernel's four lanes, grouped_exp and
// grouped_ln. Only IEEE additions, subtractions, multiplications, divisions,
// roundings, comparisons and bit selections are used, lane by lane in the
// order of the scalar forms (fused_kernel_lanes.cpp), so both agree bit for
// bit; the build never contracts them into fused multiply-adds.
#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "unbinned/fused_kernel_internal.hpp"

namespace qx::unbinned::fused_detail {

namespace {

// Enables AVX2 for single functions, so the rest of the file needs no special build flag. Callers
// must have found the processor able to run it, as avx2_usable does in the dispatch. The helpers
// carry it too, so that they can be inlined into the kernels.
#define QX_AVX2 __attribute__((target("avx2")))

QX_AVX2 inline __m256d set(double v) { return _mm256_set1_pd(v); }
QX_AVX2 inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
QX_AVX2 inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
QX_AVX2 inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }

// Lanes whose exponent field is all ones (infinite or NaN).
QX_AVX2 inline __m256d non_finite(__m256d x) {
  const __m256i exp_mask = _mm256_set1_epi64x(0x7FF0000000000000ll);
  const __m256i e = _mm256_and_si256(_mm256_castpd_si256(x), exp_mask);
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(e, exp_mask));
}

// The reduction and polynomial run in all lanes, and lanes out of range are cleared at the end
// instead of branching. For x = -1, k is -1 and r is -0.3069; exp(r) = 0.7358 times 2^-1 gives
// 0.3679.
QX_AVX2 inline __m256d exp4(__m256d x) {
  // -0.0 has only the sign bit set, so and-not removes the sign.
  const __m256d abs_x = _mm256_andnot_pd(set(-0.0), x);
  // The ordered comparison is false for NaN, so a NaN lane ends as 0 like one beyond the limit.
  const __m256d in_range = _mm256_cmp_pd(abs_x, set(kExpLimit), _CMP_LT_OQ);
  const __m256d k = _mm256_round_pd(mul(x, set(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d r = sub(sub(x, mul(k, set(kLn2Hi))), mul(k, set(kLn2Lo)));
  const __m256d r2 = mul(r, r);
  const __m256d r4 = mul(r2, r2);
  const __m256d r8 = mul(r4, r4);
  const double* c = kExpC;
  // The polynomial is evaluated in pairs joined by r2, r4 and r8: a holds degrees 1 to 7, b holds
  // 8 to 13, and the constant 1 is added last. Regrouping the terms would change the rounding and
  // break the match with the scalar lanes.
  const __m256d a = add(mul(add(mul(add(mul(set(c[7]), r), set(c[6])), r2), add(mul(set(c[5]), r), set(c[4]))), r4),
                        add(mul(add(mul(set(c[3]), r), set(c[2])), r2), r));
  const __m256d b = mul(add(mul(add(mul(set(c[13]), r), set(c[12])), r4),
                            add(mul(add(mul(set(c[11]), r), set(c[10])), r2), add(mul(set(c[9]), r), set(c[8])))),
                        r8);
  const __m256d p = add(add(a, b), set(1.0));
  // 2^k: k + 1023 sits in the low mantissa bits of k + (2^52 + 1023); shift
  // it into the exponent field. Only lanes in range are kept.
  const __m256d biased = add(k, set(4503599627370496.0 + 1023.0));
  // The shift pushes out the exponent of 2^52 and leaves k + 1023 as the new exponent: k = -1
  // leaves 1022, which is 2^-1.
  const __m256i scale_bits = _mm256_slli_epi64(_mm256_castpd_si256(biased), 52);
  const __m256d result = mul(p, _mm256_castsi256_pd(scale_bits));
  return _mm256_and_pd(result, in_range);
}

// Splits y into a mantissa m in [0.5, 1) and an exponent e, moves m near 1 and adds e ln 2 to the
// log of m. For y = 3, m is 0.75 and e is 2, so f = -0.25 and the result is -0.2877 + 1.3863 =
// 1.0986.
QX_AVX2 inline __m256d ln4(__m256d y) {
  const __m256i bits = _mm256_castpd_si256(y);
  // The biased exponent as a double: its 11 bits placed in the mantissa of
  // 2^52, minus 2^52, minus 1022.
  const __m256i e_bits = _mm256_srli_epi64(_mm256_and_si256(bits, _mm256_set1_epi64x(0x7FF0000000000000ll)), 52);
  const __m256d two52 = set(4503599627370496.0);
  const __m256d e_raw = sub(_mm256_castsi256_pd(_mm256_or_si256(e_bits, _mm256_castpd_si256(two52))), two52);
  __m256d e = sub(e_raw, set(1022.0));
  const __m256d m = _mm256_castsi256_pd(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)), _mm256_set1_epi64x(0x3FE0000000000000ll)));
  // A mantissa at or below sqrt(1/2) is doubled and its exponent lowered by one, which keeps f
  // small on both sides of 0. y = 2 starts as m = 0.5, e = 2 and becomes f = 0, e = 1. The two
  // blends must use the same mask.
  const __m256d upper = _mm256_cmp_pd(m, set(kSqrtHalf), _CMP_GT_OQ);
  const __m256d f = _mm256_blendv_pd(sub(mul(set(2.0), m), set(1.0)), sub(m, set(1.0)), upper);
  e = _mm256_blendv_pd(sub(e, set(1.0)), e, upper);
  const __m256d z = mul(f, f);
  const __m256d z2 = mul(z, z);
  // The coefficients are not stored by degree: kP[0] and kP[1] multiply f^3 and f^2, while kP[2]
  // and kP[3] multiply f^5 and f^4. The first entries of kQ follow the same pattern, with an
  // implied 1 on f^5.
  const __m256d p = add(mul(add(mul(f, set(kP[0])), set(kP[1])), z),
                        add(mul(add(mul(f, set(kP[2])), set(kP[3])), z2), add(mul(f, set(kP[4])), set(kP[5]))));
  const __m256d q = add(mul(add(mul(f, set(kQ[0])), set(kQ[1])), z),
                        add(mul(z2, add(f, set(kQ[2]))), add(mul(f, set(kQ[3])), set(kQ[4]))));
  // ln 2 is kLnC1 - kLnC2, so the second part is subtracted. The small terms are gathered first
  // and the large e * kLnC1 is added last, to lose less to rounding.
  const __m256d tail = sub(_mm256_div_pd(mul(mul(f, z), p), q), mul(e, set(kLnC2)));
  __m256d out = add(mul(e, set(kLnC1)), add(sub(f, mul(z, set(0.5))), tail));
  const __m256d too_small = _mm256_cmp_pd(y, set(kLnMinArg), _CMP_NGE_UQ);  // below the limit, or NaN
  out = _mm256_blendv_pd(out, set(std::numeric_limits<double>::quiet_NaN()), too_small);
  // This blend has to follow the NaN one: -inf is also below the limit and gets its own value back
  // only here.
  return _mm256_blendv_pd(out, y, non_finite(y));
}

// Clears the lanes of zero weight to +0, the lane form of the early return in gauss_event; a NaN
// from 0 * -inf is wiped as well.
QX_AVX2 inline __m256d masked(__m256d zero_weight, __m256d v) { return _mm256_andnot_pd(zero_weight, v); }

}  // namespace

QX_AVX2 Lanes grouped_exp_avx2(const Lanes& x) noexcept {
  Lanes out;
  _mm256_storeu_pd(out.data(), exp4(_mm256_loadu_pd(x.data())));
  return out;
}

QX_AVX2 Lanes grouped_ln_avx2(const Lanes& y) noexcept {
  Lanes out;
  _mm256_storeu_pd(out.data(), ln4(_mm256_loadu_pd(y.data())));
  return out;
}

// Adds n_groups * 4 events onto the values already in lanes, which the caller must have
// initialised. A null w means unit weights. The loads need no alignment, so x may start at any
// event.
QX_AVX2 void gauss_groups_avx2(const GaussConsts& c, const double* x, const double* w, std::size_t n_groups,
                               GaussLaneSums& lanes) noexcept {
  const __m256d mu = set(c.mu), s = set(c.s), ln_norm_peak = set(c.ln_norm_peak), ln_nu_peak = set(c.ln_nu_peak);
  const __m256d lambda = set(c.lambda), ln_norm_exp = set(c.ln_norm_exp), ln_nu_exp = set(c.ln_nu_exp);
  const __m256d inv_nu_peak = set(c.inv_nu_peak), inv_nu_exp = set(c.inv_nu_exp), mean_exp = set(c.mean_exp);
  const __m256d g_mu = set(c.g_mu), g_sigma = set(c.g_sigma);
  const __m256d neg_inf = set(-std::numeric_limits<double>::infinity());
  const __m256d zero = _mm256_setzero_pd();
  __m256d sums[kGaussSums];
  for (std::size_t k = 0; k < kGaussSums; ++k) sums[k] = _mm256_loadu_pd(lanes[k].data());
  for (std::size_t g = 0; g < n_groups; ++g) {
    const __m256d xi = _mm256_loadu_pd(x + 4 * g);
    const __m256d wi = w ? _mm256_loadu_pd(w + 4 * g) : set(1.0);
    const __m256d zero_weight = _mm256_cmp_pd(wi, zero, _CMP_EQ_OQ);
    const __m256d z = mul(sub(xi, mu), s);
    const __m256d peak = add(sub(sub(mul(mul(z, set(-0.5)), z), set(kLnSqrt2Pi)), ln_norm_peak), ln_nu_peak);
    const __m256d expo = add(sub(mul(lambda, xi), ln_norm_exp), ln_nu_exp);
    // The lane form of max_nan_yield: comparing expo with itself as unordered is true only where
    // it is NaN.
    const __m256d take_peak =
        _mm256_or_pd(_mm256_cmp_pd(peak, expo, _CMP_GT_OQ), _mm256_cmp_pd(expo, expo, _CMP_UNORD_Q));
    const __m256d m = _mm256_blendv_pd(expo, peak, take_peak);
    // For finite terms one exponent is 0 and the other is not positive, so the sum lies between 1
    // and 2, well inside the range of ln4.
    const __m256d sum = add(exp4(sub(expo, m)), exp4(sub(peak, m)));
    // Where m is not finite, the differences from it are not usable and the lane takes -inf
    // instead.
    const __m256d v = _mm256_blendv_pd(add(m, ln4(sum)), neg_inf, non_finite(m));
    sums[kLogL] = add(sums[kLogL], masked(zero_weight, mul(wi, v)));
    if (!c.want_grad) continue;
    const __m256d wr_peak = mul(wi, exp4(sub(peak, v)));
    const __m256d wr_exp = mul(wi, exp4(sub(expo, v)));
    // With a yield of zero the reciprocal is 0 and the lane adds nothing, without a branch.
    sums[kYieldPeak] = add(sums[kYieldPeak], masked(zero_weight, mul(wr_peak, inv_nu_peak)));
    sums[kYieldExp] = add(sums[kYieldExp], masked(zero_weight, mul(wr_exp, inv_nu_exp)));
    sums[kLambda] = add(sums[kLambda], masked(zero_weight, mul(wr_exp, sub(xi, mean_exp))));
    sums[kMu] = add(sums[kMu], masked(zero_weight, mul(wr_peak, sub(mul(z, s), g_mu))));
    sums[kSigma] = add(sums[kSigma], masked(zero_weight, mul(wr_peak, sub(mul(sub(mul(z, z), set(1.0)), s), g_sigma))));
  }
  for (std::size_t k = 0; k < kGaussSums; ++k) _mm256_storeu_pd(lanes[k].data(), sums[k]);
}

}  // namespace qx::unbinned::fused_detail
