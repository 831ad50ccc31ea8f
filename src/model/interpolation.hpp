// NormSys interpolation: the alpha of a NormSys parameter from its value and
// constraint kind, the Code1 and Code4 factors with the linear fallback for
// non-positive hi or lo, and the Code4 polynomial coefficients. The HistoSys
// codes are element-wise kernels in compute/histosys.hpp.
//
//   Code1  alpha >= 0: exp(ln(hi) * alpha); alpha < 0: exp(ln(lo) * (0 - alpha))
//   Code4  |alpha| >= 1: exp(ln(hi or lo) * |alpha|); |alpha| < 1: the sixth-order
//          polynomial 1 + a1 alpha + ... + a6 alpha^6 matching the exponential
//          branches in value, first and second derivative at alpha = +-1.
//   linear (hi <= 0 or lo <= 0, both codes): alpha >= 0: alpha * (hi - 1) + 1;
//          alpha < 0: 1 + alpha * (1 - lo)
#pragma once

#include <array>
#include <cmath>

#include "model/model_data.hpp"

namespace qx::model {

// alpha from the parameter value beta: Gamma with r > 0: (beta - 1) * (1 / r);
// LogNormal with r > 0: (1 / r) * (exp(ln(r + 1) * beta) - 1); else beta.
inline double normsys_alpha(double beta, const ConstraintKind& kind) {
  const double r = kind.rel_uncertainty;
  if (kind.tag == ConstraintKind::Tag::Gamma && r > 0.0) return (beta - 1.0) * (1.0 / r);
  if (kind.tag == ConstraintKind::Tag::LogNormal && r > 0.0) {
    return (1.0 / r) * (std::exp(std::log(r + 1.0) * beta) - 1.0);
  }
  return beta;
}

// a1 .. a6 of the Code4 polynomial for (hi, lo).
std::array<double, 6> normsys_code4_coefficients(double hi, double lo);

// The Code4 factor (no linear fallback).
double normsys_interp_code4(double alpha, double hi, double lo);

// The factor of a NormSys entry, with the linear fallback.
double normsys_factor(double alpha, double hi, double lo, NormSysInterp interp);

inline bool normsys_uses_linear(double hi, double lo) { return hi <= 0.0 || lo <= 0.0; }

}  // namespace qx::model

namespace qx::model {

// d alpha / d beta of normsys_alpha.
inline double normsys_alpha_derivative(double beta, const ConstraintKind& kind) {
  const double r = kind.rel_uncertainty;
  if (kind.tag == ConstraintKind::Tag::Gamma && r > 0.0) return 1.0 / r;
  if (kind.tag == ConstraintKind::Tag::LogNormal && r > 0.0) {
    const double l = std::log(r + 1.0);
    return (1.0 / r) * (std::exp(l * beta) * l);
  }
  return 1.0;
}

// d F / d alpha of normsys_factor, on the branch the factor takes at alpha
// (|alpha| exactly 1 takes the exponential branch of Code4; alpha exactly 0
// the upper side).
double normsys_factor_derivative(double alpha, double hi, double lo, NormSysInterp interp);

// The factor and, in `dfactor`, its derivative, sharing one evaluation of
// the Code4 coefficients. The factor equals normsys_factor exactly.
double normsys_factor_with_derivative(double alpha, double hi, double lo, NormSysInterp interp, double& dfactor);

}  // namespace qx::model

namespace qx::model {

// Logarithms and Code4 coefficients of (hi, lo).
NormSysCoefficients normsys_coefficients(double hi, double lo);
// The modifier's stored coefficients when they belong to its hi and lo,
// else computed now.
NormSysCoefficients normsys_coefficients_of(const ModelModifier::NormSys& m);
// normsys_factor and normsys_factor_with_derivative over prepared
// coefficients; the same numbers bit for bit.
double normsys_factor(double alpha, const NormSysCoefficients& c, NormSysInterp interp);
double normsys_factor_with_derivative(double alpha, const NormSysCoefficients& c, NormSysInterp interp,
                                      double& dfactor);

}  // namespace qx::model
