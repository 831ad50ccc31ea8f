// Scalar references of the HistoSys kernels and scaling, and the entry points
// that pick the AVX2 form when it is usable.
#include <cstdio>
#include <cstdlib>

#include "compute/cpu_features.hpp"
#include "compute/histosys.hpp"
#include "compute/histosys_internal.hpp"

namespace qx::compute {

namespace {
// Compares every length with that of the first span, so a caller with fewer inputs can fill a slot
// by repeating a span. Empty spans pass, and the loops then do nothing.
void check(std::span<const double> w, std::span<const double> lo, std::span<const double> nom,
           std::span<const double> hi) {
  if (lo.size() != w.size() || nom.size() != w.size() || hi.size() != w.size()) {
    std::fputs("qx::compute: HistoSys kernel inputs differ in length\n", stderr);
    // Aborting also stops builds where assert is disabled. The kernels index all spans by one
    // length, so continuing would read past the end of a shorter one.
    std::abort();
  }
}
// Separate overload for a writable first span: a span of double is an exact match here, while a
// span of const double cannot convert to it and selects the other overload.
void check(std::span<double> out, std::span<const double> lo, std::span<const double> nom, std::span<const double> hi) {
  if (lo.size() != out.size() || nom.size() != out.size() || hi.size() != out.size()) {
    std::fputs("qx::compute: HistoSys kernel inputs differ in length\n", stderr);
    std::abort();
  }
}
}  // namespace

// `out` is input and output: each bin's current value goes in as the starting delta, so successive
// calls accumulate.
void histosys_interp_code0_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                  std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = histosys_code0_apply(out[i], alpha, lo[i], nom[i], hi[i]);
}

void histosys_interp_code2_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                  std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  // Computed once before the loop, since it depends only on alpha, and passed to every bin.
  const double k = histosys_code2_k(alpha);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = histosys_code2_apply(out[i], alpha, k, lo[i], nom[i], hi[i]);
}

void histosys_interp_code4p_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                   std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  // Evaluated for any alpha, even outside [-1, 1], whereas the AVX2 form branches to its linear
  // path before computing it.
  const double p = histosys_code4p_poly(alpha);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = histosys_code4p_apply(out[i], alpha, p, lo[i], nom[i], hi[i]);
}

// Passes the literal 0.0 as the starting delta, so stale contents of `out` have no influence and
// the caller need not clear it first.
void histosys_interp_code0_from_zero_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                            std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = histosys_code0_apply(0.0, alpha, lo[i], nom[i], hi[i]);
}

void histosys_interp_code2_from_zero_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                            std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  const double k = histosys_code2_k(alpha);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = histosys_code2_apply(0.0, alpha, k, lo[i], nom[i], hi[i]);
}

void histosys_interp_code4p_from_zero_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                             std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  const double p = histosys_code4p_poly(alpha);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = histosys_code4p_apply(0.0, alpha, p, lo[i], nom[i], hi[i]);
}

// Picks the implementation on each call. The check comes before the branch because the AVX2 body
// relies on out.size() for every span and has no check of its own.
void histosys_interp_code0_from_zero(std::span<double> out, double alpha, std::span<const double> lo,
                                     std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  // The test must guard the call: executing AVX2 instructions on a processor without them raises
  // an illegal-instruction fault.
  if (avx2_usable())
    detail::histosys_code0_from_zero_avx2(out, alpha, lo, nom, hi);
  else
    histosys_interp_code0_from_zero_scalar(out, alpha, lo, nom, hi);
}

void histosys_interp_code2_from_zero(std::span<double> out, double alpha, std::span<const double> lo,
                                     std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  if (avx2_usable())
    detail::histosys_code2_from_zero_avx2(out, alpha, lo, nom, hi);
  else
    histosys_interp_code2_from_zero_scalar(out, alpha, lo, nom, hi);
}

void histosys_interp_code4p_from_zero(std::span<double> out, double alpha, std::span<const double> lo,
                                      std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  if (avx2_usable())
    detail::histosys_code4p_from_zero_avx2(out, alpha, lo, nom, hi);
  else
    histosys_interp_code4p_from_zero_scalar(out, alpha, lo, nom, hi);
}

// Every value is multiplied, even when x is 0, so this is not a fill: an infinity or NaN becomes
// NaN and a negative value becomes -0.0.
void scale_in_place_scalar(std::span<double> values, double x) {
  for (double& v : values) v = v * x;
}

// Accumulating counterpart of histosys_interp_code0_from_zero: both branches read `out` before
// writing it, so it must hold initialised values.
void histosys_interp_code0(std::span<double> out, double alpha, std::span<const double> lo, std::span<const double> nom,
                           std::span<const double> hi) {
  check(out, lo, nom, hi);
  if (avx2_usable())
    detail::histosys_code0_avx2(out, alpha, lo, nom, hi);
  else
    histosys_interp_code0_scalar(out, alpha, lo, nom, hi);
}

void histosys_interp_code2(std::span<double> out, double alpha, std::span<const double> lo, std::span<const double> nom,
                           std::span<const double> hi) {
  check(out, lo, nom, hi);
  if (avx2_usable())
    detail::histosys_code2_avx2(out, alpha, lo, nom, hi);
  else
    histosys_interp_code2_scalar(out, alpha, lo, nom, hi);
}

// The range test on alpha is left to the chosen form, so callers may pass values outside [-1, 1].
void histosys_interp_code4p(std::span<double> out, double alpha, std::span<const double> lo,
                            std::span<const double> nom, std::span<const double> hi) {
  check(out, lo, nom, hi);
  if (avx2_usable())
    detail::histosys_code4p_avx2(out, alpha, lo, nom, hi);
  else
    histosys_interp_code4p_scalar(out, alpha, lo, nom, hi);
}

// Writes the separate terms whose sum in bin order histosys_linear_dalpha_sum_scalar returns. For
// w = 2, side = 8, nom = 10 and sign = -1 the term is 2 * (-2 * -1) = 4.
void histosys_linear_dalpha_terms_scalar(std::span<double> out, std::span<const double> w, std::span<const double> side,
                                         std::span<const double> nom, double sign) {
  check(out, w, nom, side);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = w[i] * ((side[i] - nom[i]) * sign);
}

void histosys_code4p_dalpha_terms_scalar(std::span<double> out, std::span<const double> w, std::span<const double> lo,
                                         std::span<const double> nom, std::span<const double> hi, double dp) {
  check(out, lo, nom, hi);
  // The first check covers four of the five spans; this one compares the remaining w, repeated to
  // fill the unused slots.
  check(out, w, w, w);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double u = hi[i] - nom[i], d = nom[i] - lo[i];
    // The grouping must stay the same as in the sum kernels, or summing these terms could differ
    // from them in the last bits.
    out[i] = w[i] * ((u + d) * 0.5 + (u - d) * 0.0625 * dp);
  }
}

double histosys_linear_dalpha_sum_scalar(std::span<const double> w, std::span<const double> side,
                                         std::span<const double> nom, double sign) {
  // w fills two slots because only three spans need comparing.
  check(w, w, nom, side);
  double acc = 0.0;
  // Strictly sequential addition from bin 0 upwards; the AVX2 form unpacks its lanes to keep this
  // same order, so a change here needs the matching change there.
  for (std::size_t i = 0; i < w.size(); ++i) acc = acc + w[i] * ((side[i] - nom[i]) * sign);
  return acc;
}

// Combines the mean of the up and down steps with their difference scaled by dp. For lo = 8, nom =
// 10, hi = 13 the steps are 3 and 2, so the bin adds w * (2.5 + 0.0625 * dp).
double histosys_code4p_dalpha_sum_scalar(std::span<const double> w, std::span<const double> lo,
                                         std::span<const double> nom, std::span<const double> hi, double dp) {
  check(w, lo, nom, hi);
  double acc = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const double u = hi[i] - nom[i], d = nom[i] - lo[i];
    acc = acc + w[i] * ((u + d) * 0.5 + (u - d) * 0.0625 * dp);
  }
  return acc;
}

// Checks here as well as in the scalar form, since the AVX2 branch would otherwise run on
// unchecked lengths.
double histosys_linear_dalpha_sum(std::span<const double> w, std::span<const double> side, std::span<const double> nom,
                                  double sign) {
  check(w, w, nom, side);
  return avx2_usable() ? detail::histosys_linear_dalpha_sum_avx2(w, side, nom, sign)
                       : histosys_linear_dalpha_sum_scalar(w, side, nom, sign);
}

// Both branches add terms in bin order with the same grouping, so the choice of branch is not
// meant to alter the sum.
double histosys_code4p_dalpha_sum(std::span<const double> w, std::span<const double> lo, std::span<const double> nom,
                                  std::span<const double> hi, double dp) {
  check(w, lo, nom, hi);
  return avx2_usable() ? detail::histosys_code4p_dalpha_sum_avx2(w, lo, nom, hi, dp)
                       : histosys_code4p_dalpha_sum_scalar(w, lo, nom, hi, dp);
}

// No length check is needed with a single span, and an empty one passes through either branch
// untouched.
void scale_in_place(std::span<double> values, double x) {
  if (avx2_usable())
    detail::scale_in_place_avx2(values, x);
  else
    scale_in_place_scalar(values, x);
}

}  // namespace qx::compute
