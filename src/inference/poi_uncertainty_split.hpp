// The uncertainty of the parameter of interest split by what it comes from,
// from a fit's covariance: the data statistics (every other parameter held
// at its best fit), the free parameters without a constraint of their own
// (normalisation and shape factors), and the constrained nuisance
// parameters together, their correlations included. The three add up in
// quadrature to the fit's uncertainty of the parameter of interest.
//
// With H = C^-1 over the parameters the fit moved (positive variance):
//   stat^2       = 1 / H_pp
//   stat_free^2  = ((H_AA)^-1)_pp,  A = {p} and the free unconstrained ones
//   free^2       = stat_free^2 - stat^2
//   constrained^2 = C_pp - stat_free^2
// which is what fits with those parameters held at their best-fit values
// would give, to the same second-order (Hessian) approximation as C itself.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "inference/mle.hpp"

namespace qx::inference {

struct PoiUncertaintySplit {
  double total = 0.0;              // sqrt(C_pp), the fit's uncertainty
  double data_statistics = 0.0;    // every other parameter held
  double free_parameters = 0.0;    // normalisation / shape factors (quadrature remainder)
  double constrained = 0.0;        // constrained nuisance parameters together
  std::size_t n_free = 0;          // free unconstrained parameters moved by the fit
  std::size_t n_constrained = 0;   // constrained parameters moved by the fit
};

// `constrained[i]` flags parameters with a constraint term of their own.
// None when the fit has no covariance of n * n finite entries, when the
// parameter of interest has no positive variance, or when the covariance
// over the moved parameters is not positive definite. A remainder that
// rounding makes slightly negative is 0.
std::optional<PoiUncertaintySplit> split_poi_uncertainty(const FitResult& fit, std::size_t poi,
                                                         const std::vector<bool>& constrained);

}  // namespace qx::inference
