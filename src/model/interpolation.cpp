// NormSys interpolation codes and the alpha transformation of constrained
// NormSys parameters.
#include "model/interpolation.hpp"

#include <cmath>

namespace qx::model {

// Turns a NormSys alpha, with its up and down factors hi and lo, into a multiplicative factor and
// its derivative. The factor and derivative functions choose a branch by the same tests: linear if
// hi or lo is not positive, then Code1, or Code4 with its polynomial inside |alpha| < 1. One
// family takes hi and lo directly; the other takes a prepared NormSysCoefficients and saves the
// logarithms and the matrix product. Both must keep the same arithmetic in the same order, or
// their results stop agreeing bit for bit.
std::array<double, 6> normsys_code4_coefficients(double hi, double lo) {
  const double lnh = std::log(hi), lnl = std::log(lo);
  // The six conditions at alpha = +1 and -1, in pairs: value minus 1, first derivative, second
  // derivative. The minus sign in the fourth comes from differentiating exp(-alpha ln lo).
  const double b[6] = {hi - 1.0, lo - 1.0, hi * lnh, -lo * lnl, hi * lnh * lnh, lo * lnl * lnl};
  // Row i solves those conditions for a[i], the coefficient of alpha^(i + 1).
  static constexpr double kM[6][6] = {
      {15.0 / 16, -15.0 / 16, -7.0 / 16, -7.0 / 16, 1.0 / 16, -1.0 / 16},
      {3.0 / 2, 3.0 / 2, -9.0 / 16, 9.0 / 16, 1.0 / 16, 1.0 / 16},
      {-5.0 / 8, 5.0 / 8, 5.0 / 8, 5.0 / 8, -1.0 / 8, 1.0 / 8},
      {-3.0 / 2, -3.0 / 2, 7.0 / 8, -7.0 / 8, -1.0 / 8, -1.0 / 8},
      {3.0 / 16, -3.0 / 16, -3.0 / 16, -3.0 / 16, 1.0 / 16, -1.0 / 16},
      {1.0 / 2, 1.0 / 2, -5.0 / 16, 5.0 / 16, 1.0 / 16, 1.0 / 16},
  };
  std::array<double, 6> a{};
  for (int i = 0; i < 6; ++i) {
    double s = kM[i][0] * b[0];
    for (int j = 1; j < 6; ++j) s = s + kM[i][j] * b[j];
    a[i] = s;
  }
  return a;
}

double normsys_interp_code4(double alpha, double hi, double lo) {
  const double abs_alpha = std::abs(alpha);
  if (abs_alpha >= 1.0) {
    // hi and lo must be positive for the logarithms; normsys_factor sends other values to the
    // linear form first. For alpha = -2 and lo = 0.9 the result is 0.81.
    return alpha >= 0.0 ? std::exp(std::log(hi) * abs_alpha) : std::exp(std::log(lo) * abs_alpha);
  }
  const auto a = normsys_code4_coefficients(hi, lo);
  const double x2 = alpha * alpha, x3 = alpha * x2, x4 = x2 * x2, x5 = alpha * x4, x6 = x2 * x4;
  return (((((1.0 + a[0] * alpha) + a[1] * x2) + a[2] * x3) + a[3] * x4) + a[4] * x5) + a[5] * x6;
}

double normsys_factor(double alpha, double hi, double lo, NormSysInterp interp) {
  if (normsys_uses_linear(hi, lo)) {
    // With hi = 1.2 and lo = 0, alpha = 0.5 gives 1.1 and alpha = -0.5 gives 0.5; the two sides
    // meet at 1.
    return alpha >= 0.0 ? alpha * (hi - 1.0) + 1.0 : 1.0 + alpha * (1.0 - lo);
  }
  if (interp == NormSysInterp::Code4) return normsys_interp_code4(alpha, hi, lo);
  return alpha >= 0.0 ? std::exp(std::log(hi) * alpha) : std::exp(std::log(lo) * (0.0 - alpha));
}

}  // namespace qx::model

namespace qx::model {

double normsys_factor_derivative(double alpha, double hi, double lo, NormSysInterp interp) {
  if (normsys_uses_linear(hi, lo)) return alpha >= 0.0 ? hi - 1.0 : 1.0 - lo;
  // Code1 has a kink at 0: for hi = 1.1 and lo = 0.9 the slope is about 0.105 just below and 0.095
  // from 0 upwards.
  if (interp == NormSysInterp::Code1) {
    return alpha >= 0.0 ? std::exp(std::log(hi) * alpha) * std::log(hi)
                        : -(std::exp(std::log(lo) * (0.0 - alpha)) * std::log(lo));
  }
  const double abs_alpha = std::abs(alpha);
  if (abs_alpha >= 1.0) {
    // exp(|alpha| ln side); d|alpha|/dalpha follows max(alpha, -alpha).
    const double ln_side = alpha >= 0.0 ? std::log(hi) : std::log(lo);
    const double sign = alpha >= -alpha ? 1.0 : -1.0;
    return std::exp(abs_alpha * ln_side) * ln_side * sign;
  }
  const auto a = normsys_code4_coefficients(hi, lo);
  const double x2 = alpha * alpha, x3 = alpha * x2, x4 = x2 * x2, x5 = alpha * x4;
  return a[0] + 2.0 * a[1] * alpha + 3.0 * a[2] * x2 + 4.0 * a[3] * x3 + 5.0 * a[4] * x4 + 6.0 * a[5] * x5;
}

}  // namespace qx::model

namespace qx::model {

double normsys_factor_with_derivative(double alpha, double hi, double lo, NormSysInterp interp, double& dfactor) {
  // Only the polynomial region needs the coefficients, so only there does a joint evaluation avoid
  // computing them twice.
  if (interp == NormSysInterp::Code4 && !normsys_uses_linear(hi, lo) && std::abs(alpha) < 1.0) {
    const auto a = normsys_code4_coefficients(hi, lo);
    const double x2 = alpha * alpha, x3 = alpha * x2, x4 = x2 * x2, x5 = alpha * x4, x6 = x2 * x4;
    dfactor = a[0] + 2.0 * a[1] * alpha + 3.0 * a[2] * x2 + 4.0 * a[3] * x3 + 5.0 * a[4] * x4 + 6.0 * a[5] * x5;
    return (((((1.0 + a[0] * alpha) + a[1] * x2) + a[2] * x3) + a[3] * x4) + a[4] * x5) + a[5] * x6;
  }
  dfactor = normsys_factor_derivative(alpha, hi, lo, interp);
  return normsys_factor(alpha, hi, lo, interp);
}

}  // namespace qx::model

namespace qx::model {

NormSysCoefficients normsys_coefficients(double hi, double lo) {
  NormSysCoefficients c;
  c.hi = hi;
  c.lo = lo;
  // For a non-positive hi or lo the logarithm is infinite or NaN; the functions taking c test
  // normsys_uses_linear before reading it.
  c.ln_hi = std::log(hi);
  c.ln_lo = std::log(lo);
  c.a = normsys_code4_coefficients(hi, lo);
  return c;
}

NormSysCoefficients normsys_coefficients_of(const ModelModifier::NormSys& m) {
  // The exact comparison catches coefficients left over from other hi or lo values; a NaN never
  // matches and is recomputed.
  if (m.coefficients.hi == m.hi && m.coefficients.lo == m.lo) return m.coefficients;
  return normsys_coefficients(m.hi, m.lo);
}

double normsys_factor(double alpha, const NormSysCoefficients& c, NormSysInterp interp) {
  if (normsys_uses_linear(c.hi, c.lo)) {
    return alpha >= 0.0 ? alpha * (c.hi - 1.0) + 1.0 : 1.0 + alpha * (1.0 - c.lo);
  }
  if (interp == NormSysInterp::Code1) {
    return alpha >= 0.0 ? std::exp(c.ln_hi * alpha) : std::exp(c.ln_lo * (0.0 - alpha));
  }
  const double abs_alpha = std::abs(alpha);
  if (abs_alpha >= 1.0) return alpha >= 0.0 ? std::exp(c.ln_hi * abs_alpha) : std::exp(c.ln_lo * abs_alpha);
  const auto& a = c.a;
  const double x2 = alpha * alpha, x3 = alpha * x2, x4 = x2 * x2, x5 = alpha * x4, x6 = x2 * x4;
  return (((((1.0 + a[0] * alpha) + a[1] * x2) + a[2] * x3) + a[3] * x4) + a[4] * x5) + a[5] * x6;
}

double normsys_factor_with_derivative(double alpha, const NormSysCoefficients& c, NormSysInterp interp,
                                      double& dfactor) {
  const double f = normsys_factor(alpha, c, interp);
  if (normsys_uses_linear(c.hi, c.lo)) {
    dfactor = alpha >= 0.0 ? c.hi - 1.0 : 1.0 - c.lo;
  } else if (interp == NormSysInterp::Code1) {
    // f is already the exponential, so multiplying by the logarithm gives the derivative without a
    // second exp call.
    dfactor = alpha >= 0.0 ? f * c.ln_hi : -(f * c.ln_lo);
  } else if (std::abs(alpha) >= 1.0) {
    const double ln_side = alpha >= 0.0 ? c.ln_hi : c.ln_lo;
    dfactor = f * ln_side * (alpha >= -alpha ? 1.0 : -1.0);
  } else {
    const auto& a = c.a;
    const double x2 = alpha * alpha, x3 = alpha * x2, x4 = x2 * x2, x5 = alpha * x4;
    dfactor = a[0] + 2.0 * a[1] * alpha + 3.0 * a[2] * x2 + 4.0 * a[3] * x3 + 5.0 * a[4] * x4 + 6.0 * a[5] * x5;
  }
  return f;
}

}  // namespace qx::model
