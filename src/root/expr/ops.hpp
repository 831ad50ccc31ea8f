// The value of every element-wise instruction on one pair of doubles. Both
// evaluators and both kernel builds compute through these, so a row gets the
// same bits whichever path computes it.
#pragma once

#include <cmath>

namespace qx::root::expr {

// Absolute tolerance of == and != : the spacing of doubles at 1.0 (2^-52).
inline constexpr double kEqTolerance = 2.220446049250313e-16;

// True when not equal to 0.0: NaN is true, both zeros are false.
inline bool truthy(double x) { return x != 0.0; }
inline double truth(bool b) { return b ? 1.0 : 0.0; }

inline double op_neg(double x) { return -1.0 * x; }
inline double op_not(double x) { return truth(x == 0.0); }
inline double op_add(double a, double b) { return a + b; }
inline double op_sub(double a, double b) { return a - b; }
inline double op_mul(double a, double b) { return a * b; }
// A division by zero gives 0, as ROOT's tree formulas give it (so that a
// ratio of weights is 0 where both are 0, not NaN).
inline double op_div(double a, double b) { return b == 0.0 ? 0.0 : a / b; }
// Both give 0 when either side is NaN, and for two equal infinities.
inline double op_eq(double a, double b) { return truth(std::fabs(a - b) < kEqTolerance); }
inline double op_ne(double a, double b) { return truth(std::fabs(a - b) >= kEqTolerance); }
inline double op_lt(double a, double b) { return truth(a < b); }
inline double op_le(double a, double b) { return truth(a <= b); }
inline double op_gt(double a, double b) { return truth(a > b); }
inline double op_ge(double a, double b) { return truth(a >= b); }
// A NaN on one side yields the other side.
inline double op_min(double a, double b) { return a != a ? b : (b < a ? b : a); }
inline double op_max(double a, double b) { return a != a ? b : (b > a ? b : a); }
inline double op_abs(double x) { return std::fabs(x); }
inline double op_sqrt(double x) { return std::sqrt(x); }
inline double op_log(double x) { return std::log(x); }
inline double op_log10(double x) { return std::log10(x); }
inline double op_exp(double x) { return std::exp(x); }
inline double op_sin(double x) { return std::sin(x); }
inline double op_cos(double x) { return std::cos(x); }
inline double op_pow(double a, double b) { return std::pow(a, b); }
inline double op_atan2(double a, double b) { return std::atan2(a, b); }
inline double op_select(double c, double t, double e) { return truthy(c) ? t : e; }

}  // namespace qx::root::expr
