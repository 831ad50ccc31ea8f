// One-parameter template interpolation between a down, a nominal and an up
// value, shared by the morphing densities (bin contents, kernel weights and
// kernel centres) and the weight rate modifiers of the unbinned model.
#pragma once

#include "core/error.hpp"

namespace qx::unbinned {

enum class InterpCode {
  Code0,   // piecewise linear in alpha
  Code4p,  // linear beyond |alpha| = 1, a sixth-order polynomial inside
};

struct Interpolated {
  double value = 0.0;
  double derivative = 0.0;  // d value / d alpha
};

// The interpolated value at alpha and its derivative. With du = up - nominal
// and dd = nominal - down:
//   Code0:  nominal + alpha * du for alpha >= 0 (-0 included), else
//           nominal + alpha * dd;
//   Code4p: the same lines for alpha > 1 and alpha < -1; inside [-1, 1],
//           with S = (du + dd) / 2, A = (du - dd) / 16 and a2 = alpha^2,
//           nominal + (15 a2 - 10 a2^2 + 3 a2^3) A + alpha S, which meets the
//           lines at +-1 in value and slope.
// Fails (Validation) when alpha, then any of the three templates, is not
// finite.
core::CoreResult<Interpolated> histosys_interpolate(double alpha, double down, double nominal, double up,
                                                    InterpCode code);

}  // namespace qx::unbinned
