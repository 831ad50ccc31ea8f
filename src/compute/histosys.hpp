// Element-wise kernels of expected data: the HistoSys differences added to a
// delta accumulator, and scaling in place. Every output element depends only
// on the inputs at the same position, so the AVX2 forms (four doubles per
// step, used when avx2_usable()) and the scalar references give identical
// results. No fused multiply-add anywhere.
//
//   Code0   alpha >= 0: delta = (hi - nom) * alpha + delta
//           alpha <  0: delta = (nom - lo) * alpha + delta
//   Code2   delta = (((hi + lo) * 0.5 - nom) * K + (hi - lo) * 0.5 * alpha) + delta,
//           K = alpha*alpha in [-1, 1], (alpha + alpha) - 1 above, -1 - (alpha + alpha) below
//   Code4p  linear as Code0 outside [-1, 1] (alpha > 1 uses hi, alpha < -1 uses lo);
//           inside, with u = hi - nom, d = nom - lo,
//           P = alpha^2 * (alpha^2 * (alpha^2 * 3 - 10) + 15):
//           delta = (delta + (u + d) * 0.5 * alpha) + (u - d) * 0.0625 * P
//
// The four lists must have equal lengths; a mismatch aborts.
#pragma once

#include <span>

namespace qx::compute {

void histosys_interp_code0(std::span<double> out, double alpha, std::span<const double> lo,
                           std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code2(std::span<double> out, double alpha, std::span<const double> lo,
                           std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code4p(std::span<double> out, double alpha, std::span<const double> lo,
                            std::span<const double> nominal, std::span<const double> hi);

// The same kernels over an `out` of zeros that is written without being read
// first: each bin's arithmetic with 0.0 in place of its delta, so the bits
// equal those of the kernel on a zero-filled `out`.
void histosys_interp_code0_from_zero(std::span<double> out, double alpha, std::span<const double> lo,
                                     std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code2_from_zero(std::span<double> out, double alpha, std::span<const double> lo,
                                     std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code4p_from_zero(std::span<double> out, double alpha, std::span<const double> lo,
                                      std::span<const double> nominal, std::span<const double> hi);

// values[i] = values[i] * x.
void scale_in_place(std::span<double> values, double x);

// Terms of the derivative in alpha for the reverse pass, out_i = w_i * D_i
// (w the adjoint of delta):
//   linear (Code0, Code4p outside [-1, 1]):  D_i = (side_i - nom_i) * sign,
//     side = hi and sign = 1 on the upper side, lo and -1 on the lower
//   Code4p inside [-1, 1], dp = P'(alpha):   D_i = (u + d) * 0.5 + (u - d) * 0.0625 * dp,
//     u = hi - nom, d = nom - lo
// The sum of those terms from 0.0 in bin order (acc = acc + out_i), without
// storing them: the same number as the terms added one by one.
double histosys_linear_dalpha_sum(std::span<const double> w, std::span<const double> side,
                                  std::span<const double> nominal, double sign);
double histosys_code4p_dalpha_sum(std::span<const double> w, std::span<const double> lo,
                                  std::span<const double> nominal, std::span<const double> hi, double dp);

// The per-bin increments, shared by the kernels, the model's fallback for
// templates of another length and the scalar references.
inline double histosys_code0_increment(double alpha, double lo, double nom, double hi) {
  return alpha >= 0.0 ? (hi - nom) * alpha : (nom - lo) * alpha;
}
inline double histosys_code2_k(double alpha) {
  if (alpha > 1.0) return (alpha + alpha) - 1.0;
  if (alpha < -1.0) return -1.0 - (alpha + alpha);
  return alpha * alpha;
}
inline double histosys_code4p_poly(double alpha) {
  const double a2 = alpha * alpha;
  return a2 * (a2 * (a2 * 3.0 - 10.0) + 15.0);
}
// Adds one bin's difference to `delta` and returns the new delta.
inline double histosys_code0_apply(double delta, double alpha, double lo, double nom, double hi) {
  return histosys_code0_increment(alpha, lo, nom, hi) + delta;
}
inline double histosys_code2_apply(double delta, double alpha, double k, double lo, double nom, double hi) {
  return (((hi + lo) * 0.5 - nom) * k + (hi - lo) * 0.5 * alpha) + delta;
}
inline double histosys_code4p_apply(double delta, double alpha, double p, double lo, double nom, double hi) {
  if (alpha > 1.0) return (hi - nom) * alpha + delta;
  if (alpha < -1.0) return (nom - lo) * alpha + delta;
  const double u = hi - nom, d = nom - lo;
  return (delta + (u + d) * 0.5 * alpha) + (u - d) * 0.0625 * p;
}

// Scalar references, bin by bin.
void histosys_interp_code0_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                  std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code2_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                  std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code4p_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                   std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code0_from_zero_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                            std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code2_from_zero_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                            std::span<const double> nominal, std::span<const double> hi);
void histosys_interp_code4p_from_zero_scalar(std::span<double> out, double alpha, std::span<const double> lo,
                                             std::span<const double> nominal, std::span<const double> hi);
void scale_in_place_scalar(std::span<double> values, double x);
void histosys_linear_dalpha_terms_scalar(std::span<double> out, std::span<const double> w, std::span<const double> side,
                                         std::span<const double> nominal, double sign);
void histosys_code4p_dalpha_terms_scalar(std::span<double> out, std::span<const double> w, std::span<const double> lo,
                                         std::span<const double> nominal, std::span<const double> hi, double dp);
double histosys_linear_dalpha_sum_scalar(std::span<const double> w, std::span<const double> side,
                                         std::span<const double> nominal, double sign);
double histosys_code4p_dalpha_sum_scalar(std::span<const double> w, std::span<const double> lo,
                                         std::span<const double> nominal, std::span<const double> hi, double dp);

namespace detail {
// AVX2 bodies of the sums (histosys_avx2.cpp), called only when avx2_usable().
double histosys_linear_dalpha_sum_avx2(std::span<const double> w, std::span<const double> side,
                                       std::span<const double> nom, double sign);
double histosys_code4p_dalpha_sum_avx2(std::span<const double> w, std::span<const double> lo,
                                       std::span<const double> nom, std::span<const double> hi, double dp);
}  // namespace detail

// The derivative sums with their form chosen once by the caller (from
// avx2_usable()), for passes that make many short calls: no per-call choice
// and no length checks (the caller passes equal lengths).
struct ChosenDalphaSums {
  bool avx2;
  double linear(std::span<const double> w, std::span<const double> side, std::span<const double> nominal,
                double sign) const {
    return avx2 ? detail::histosys_linear_dalpha_sum_avx2(w, side, nominal, sign)
                : histosys_linear_dalpha_sum_scalar(w, side, nominal, sign);
  }
  double code4p(std::span<const double> w, std::span<const double> lo, std::span<const double> nominal,
                std::span<const double> hi, double dp) const {
    return avx2 ? detail::histosys_code4p_dalpha_sum_avx2(w, lo, nominal, hi, dp)
                : histosys_code4p_dalpha_sum_scalar(w, lo, nominal, hi, dp);
  }
};

}  // namespace qx::compute
