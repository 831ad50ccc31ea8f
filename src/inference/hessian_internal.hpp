// The pieces of the Hessian step that assemble_fit shares with the sources
// of the step itself (numerical_hessian.cpp, hessian_inverse.cpp,
// fit_warnings.cpp); not for use elsewhere.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "inference/hessian.hpp"

namespace qx::inference::detail {

inline bool positive_finite(double c) { return c > 0.0 && c <= std::numeric_limits<double>::max(); }

// The inversion of an exactly symmetric H, using the strict upper triangle
// of h and its diagonal as the work space of the factorisations; both are
// restored from the lower triangle and the saved diagonal before returning,
// so h is unchanged afterwards. A matrix larger than n x n is first cut to
// its leading n x n block.
HessianInversion invert_symmetric_in_place(Eigen::MatrixXd& h, std::size_t n, std::vector<double>& out);

// An inverse of H at hand when the warnings are collected, so that the
// spectrum need not be computed when the inverse already bounds it.
struct InverseOfH {
  HessianInversion status;
  const std::vector<double>& c;
};

// collect_fit_warnings, given the inverse when there is one (or null).
std::vector<std::string> fit_warnings(const Eigen::MatrixXd& h, std::size_t n, std::span<const std::string> names,
                                      std::span<const double> uncertainties, const InverseOfH* inverse);

}  // namespace qx::inference::detail
