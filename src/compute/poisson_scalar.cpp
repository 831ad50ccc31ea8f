// The scalar Poisson kernels, the AVX2-or-scalar entry points and the
// dispatch.
#include <algorithm>

#include "compute/cpu_features.hpp"
#include "compute/poisson_internal.hpp"

namespace qx::compute {

using namespace detail;

// Sums per-bin Poisson terms, plain or skipping zero weights, with or without Kahan compensation.
// Each of these forms has a scalar loop and a simd entry point that falls back to that loop when
// avx2_usable() is false. poisson_nll_dispatch picks among them from its parity and zero-count
// arguments.
double poisson_nll_scalar(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  double s = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) s = s + plain_term(e[i], o[i], l[i], w[i]);
  return s;
}

// A bin with weight 0 adds only e[i], so its logarithm is not taken; in the plain form e = 0 with
// o = 0 would give -inf * 0, a NaN. Any other weight counts as 1.
double poisson_nll_zero_safe_scalar(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  double s = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) s = s + zero_skip_term(e[i], o[i], l[i], w[i]);
  return s;
}

double poisson_nll_kahan_scalar(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  Kahan k;
  for (std::size_t i = 0; i < e.size(); ++i) k.add(plain_term(e[i], o[i], l[i], w[i]));
  return k.s;
}

double poisson_nll_kahan_zero_safe_scalar(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  Kahan k;
  for (std::size_t i = 0; i < e.size(); ++i) k.add(zero_skip_term(e[i], o[i], l[i], w[i]));
  return k.s;
}

double poisson_nll_simd(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  return avx2_usable() ? poisson_plain_avx2(e, o, l, w) : poisson_nll_scalar(e, o, l, w);
}

double poisson_nll_zero_safe_simd(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  return avx2_usable() ? poisson_zero_safe_avx2(e, o, l, w) : poisson_nll_zero_safe_scalar(e, o, l, w);
}

double poisson_nll_kahan_simd(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  return avx2_usable() ? poisson_kahan_avx2(e, o, l, w) : poisson_nll_kahan_scalar(e, o, l, w);
}

double poisson_nll_kahan_zero_safe_simd(Bins e, Bins o, Bins l, Bins w) {
  check_lengths(e, o, l, w);
  return avx2_usable() ? poisson_kahan_zero_safe_avx2(e, o, l, w) : poisson_nll_kahan_zero_safe_scalar(e, o, l, w);
}

double poisson_nll_dispatch(Bins e, Bins o, Bins l, Bins w, bool has_zero, std::size_t zero_count, std::size_t n_bins,
                            bool parity) {
  // Parity is decided first and gets a compensated sum whatever the share of zeros.
  if (parity) {
    return has_zero ? poisson_nll_kahan_zero_safe_simd(e, o, l, w) : poisson_nll_kahan_simd(e, o, l, w);
  }
  if (!has_zero) return poisson_nll_simd(e, o, l, w);
  // The max keeps the divisor at 1 when n_bins is 0. With 5 zeros in 10 bins f is 0.5 and the
  // scalar loop runs; with 4 it is 0.4 and the simd entry point is used.
  const double f = static_cast<double>(zero_count) / std::max(static_cast<double>(n_bins), 1.0);
  return f >= 0.5 ? poisson_nll_zero_safe_scalar(e, o, l, w) : poisson_nll_zero_safe_simd(e, o, l, w);
}

}  // namespace qx::compute
