// The normal and chi-square distribution functions the survival, churn,
// combination and bootstrap analyses share, from Boost.Math with every error
// reported as a value (NaN or +-inf) rather than thrown.
#pragma once

namespace qx::core {

// Phi(x) = 0.5 * erfc(-x / sqrt(2)); Phi(+inf) = 1, Phi(-inf) = 0.
double normal_cdf(double x);

// Phi^-1(p) = -sqrt(2) * erfc^-1(2p); -inf for p <= 0, +inf for p >= 1, NaN for NaN.
double normal_quantile(double p);

// Q(df / 2, x / 2), the regularised upper incomplete gamma function: the
// upper tail of the chi-square distribution, accurate to its last digits far
// in the tail. 0 for x = +inf; NaN for a NaN argument.
double chi_squared_upper_tail(double x, double df);

}  // namespace qx::core
