// The normaliser of the ARGUS shape in closed form. With u = 1 - (x/m0)^2,
// x dx = -(m0^2 / 2) du, so over [low, m0] (the part below x = 0 carries no
// density)
//   N = (m0^2 / 2) I(U),  I(U) = int_0^U u^p e^{c u} du,  U = 1 - (max(low, 0)/m0)^2,
// a lower incomplete gamma function: I = |c|^-(p+1) gamma(p+1, |c| U) for
// c < 0. It is evaluated by the series that suits the argument (all of
// positive terms, or the asymptotic one far out for c > 0) and by the
// regularised incomplete gamma function, to a few units in the last place
// for every p >= 0; a quadrature misses the endpoint behaviour u^p of p < 1.
#pragma once

#include "core/error.hpp"

namespace qx::unbinned::pdf {

// ln N over [low, high] with m0 = high (Computation "ArgusPdf: normalization
// integral is zero (all terms -inf)" when the range holds no positive x below
// m0, i.e. low >= high or high <= 0; "ArgusPdf: normalization integral is
// not finite" otherwise when ln N is not a finite number). REQUIRES: c finite,
// p >= 0.
core::CoreResult<double> argus_log_norm(double low, double high, double c, double p);

// ln N with its derivatives: d ln N / dc = E[u] = I(p + 1) / I(p), exactly,
// and d ln N / dp = E[ln u], by a five-point central difference of ln N in p
// (step 1e-3 (1 + p); error near 1e-12).
struct ArgusLogNorm {
  double value = 0.0;
  double d_c = 0.0;
  double d_p = 0.0;
};
core::CoreResult<ArgusLogNorm> argus_log_norm_with_gradient(double low, double high, double c, double p);

}  // namespace qx::unbinned::pdf
