// The Faddeeva function w(z) = exp(-z^2) erfc(-i z) in the closed upper half
// plane, with its derivative w'(z) = -2 z w(z) + 2 i / sqrt(pi). Its real part
// on the line Im z = y > 0 is the Voigt profile: for a Gaussian of width
// sigma convolved with a Lorentzian of half-width gamma,
//   V(x) = Re w((x + i gamma) / (sigma sqrt 2)) / (sigma sqrt(2 pi)).
//
// Two representations, each where it is accurate:
// - |z| < 8: the trapezoidal rule with step h = 0.45 applied to
//   w(z) = (i / pi) int exp(-t^2) / (z - t) dt, with the residue of the pole
//   at t = z that the rule misses (the pole-corrected trapezoidal rule of
//   F. Matta and A. Reichel, Math. Comp. 25 (1971) 339):
//     w(z) = (i h / pi) sum_n exp(-t_n^2) / (z - t_n) - 2 exp(-z^2) E / (1 - E),
//   t_n = (n + delta) h, E = exp(2 pi i (z / h - delta)), the residue term
//   dropped for y >= pi / h, where it is below exp(-pi^2 / h^2) = 7e-22. The
//   grid offset delta (0 or 1/2) keeps every node at least h / 4 from Re z,
//   so that neither the sum nor 1 - E cancels. The real part of the sum is a
//   sum of positive terms y exp(-t_n^2) / ((x - t_n)^2 + y^2).
// - |z| >= 8: the Laplace continued fraction (W. Gautschi, SIAM J. Numer.
//   Anal. 7 (1970) 187)
//     w(z) = (i / sqrt(pi)) / (z - (1/2) / (z - 1 / (z - (3/2) / (z - ...)))),
//   evaluated from 14 levels (|z| < 12) down to 4 (|z| >= 100), with its
//   derivative carried along; below y = 1e-6 the exponentially small exp(-z^2)
//   the continued fraction does not carry is added.
//
// Accuracy, against mpmath at 40 digits over the upper half plane (|Re z|
// from 1e-3 to 1e4, Im z from 1e-30 to 8, the seam at |z| = 8 and the real
// axis's neighbourhood far out; tools/reference/unbinned/
// faddeeva_reference.py, tests/unbinned/faddeeva_test.cpp): Re w and w to
// 5e-15 relative, w' to 1e-12 of |w'|. The Voigt density built on it matches
// scipy's special.voigt_profile (tests/unbinned/make_pdf_golden.py).
#pragma once

#include <complex>

namespace qx::unbinned::pdf {

struct FaddeevaValue {
  std::complex<double> w;
  std::complex<double> dw;  // dw/dz
};

// w(z) and w'(z). REQUIRES: Im z >= 0 and z finite.
FaddeevaValue faddeeva_upper(std::complex<double> z) noexcept;

}  // namespace qx::unbinned::pdf
