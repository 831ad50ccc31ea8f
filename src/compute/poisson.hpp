// Poisson negative-log-likelihood sums over main bins: seven kernels and the
// dispatch that picks one. For a bin with expected count lambda, observed n,
// lgam = ln Gamma(n + 1) and weight w (1 when n > 0, else 0):
//
//   plain term          x = ((lgam - ln(lambda) * n) * w) + lambda
//   zero-skipping term  x = lambda when w == 0 (no logarithm), else
//                       x = lambda + (lgam - ln(lambda) * n)
//
// Four-lane kernels: lane j sums bins 4b + j in order from 0.0; then
// S = (acc0 + acc1) + (acc2 + acc3) and the tail bins are added one by one.
// Compensated kernels use Kahan pairs per lane, reduced by adding -c0, s0,
// -c1, s1, -c2, s2, -c3, s3 into a fresh pair; the tail continues from S with
// a fresh compensation. A four-lane zero-skipping kernel adds four plain
// lambdas for a block whose weights are all 0 and lambda + w*(lgam - n*L)
// (L = ln(lambda), or 0 for a zero weight) for every lane of other blocks.
//
// The *_simd kernels use AVX2 when avx2_usable(), else their scalar form
// (poisson_nll_simd -> poisson_nll_scalar, etc.; the compensated zero-skipping
// kernel falls back to a sequential compensated zero-skipping sum). All four
// spans must have equal lengths; a mismatch aborts.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace qx::compute {

using Bins = std::span<const double>;

double poisson_nll_simd(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);
double poisson_nll_scalar(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);
double poisson_nll_zero_safe_simd(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);
double poisson_nll_zero_safe_scalar(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);
double poisson_nll_kahan_simd(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);
double poisson_nll_kahan_scalar(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);
double poisson_nll_kahan_zero_safe_simd(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);
// Sequential compensated sum of zero-skipping terms (scalar form of the above).
double poisson_nll_kahan_zero_safe_scalar(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight);

// With `parity` (the command's parity mode): the compensated kernels,
// zero-safe when has_zero. Otherwise without empty bins the plain four-lane kernel;
// with them the scalar zero-skipping kernel when at least half the bins are
// empty, else the four-lane zero-skipping kernel.
double poisson_nll_dispatch(Bins expected, Bins observed, Bins ln_gamma_obs, Bins obs_weight, bool has_zero,
                            std::size_t zero_count, std::size_t n_bins, bool parity);

// The Poisson term of a bin less its value at lambda = n (the saturated
// model): for n > 0, with d = lambda - n,
//   x = d - n ln(1 + d / n)      (ln(lambda / n) where lambda < n / 2),
// else x = lambda. Near a fit's minimum x is of order one whatever the
// count, where the plain term's parts lambda and n ln(lambda) grow with n
// and cancel: at counts of 1e8 a plain term keeps its value only to 1e-7,
// this one to about 1e-16 of d. The saturated value, ln Gamma(n + 1) -
// n ln n + n, is the caller's constant.
inline double poisson_deviance_term(double lambda, double n) {
  if (!(n > 0.0)) return lambda;
  const double d = lambda - n;
  const double l = lambda < 0.5 * n ? std::log(lambda / n) : std::log1p(d / n);
  return d - n * l;
}

// The sum of poisson_deviance_term over the bins: four lanes as the plain
// four-lane kernels sum, or with `compensated` a compensated sequential sum
// (parity mode's fixed order). The spans must have equal lengths; a
// mismatch aborts.
double poisson_deviance_sum(Bins expected, Bins observed, bool compensated);

}  // namespace qx::compute
