// The identifiability warnings of a fit: a singular or ill-conditioned
// Hessian, non-finite uncertainties and near-zero diagonal entries.
#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "core/number_text.hpp"
#include "inference/hessian_internal.hpp"

namespace qx::inference {

namespace {

// Whether an inverse C of H computed without a ridge proves that the
// singular-value check can say nothing: kappa(H) = |H|_2 |C|_2 is bounded by
// |H|_F |C|_F, and with that bound at half the threshold the spectrum is
// positive (the Cholesky factor exists) and the condition number stays below
// 1e8 even after the rounding of C and of any singular-value computation.
bool spectrum_check_is_moot(const Eigen::MatrixXd& h, Eigen::Index dim, const detail::InverseOfH* inverse) {
  if (inverse == nullptr || !inverse->status.inverted || inverse->status.ridge != 0.0) return false;
  if (inverse->c.size() != static_cast<std::size_t>(dim * dim)) return false;
  const Eigen::Map<const Eigen::MatrixXd> c(inverse->c.data(), dim, dim);
  if (!h.topLeftCorner(dim, dim).allFinite() || !c.allFinite()) return false;
  return h.topLeftCorner(dim, dim).norm() * c.norm() < 0.5e8;
}

}  // namespace

namespace detail {

std::vector<std::string> fit_warnings(const Eigen::MatrixXd& h, std::size_t n, std::span<const std::string> names,
                                      std::span<const double> uncertainties, const InverseOfH* inverse) {
  std::vector<std::string> out;
  const auto dim = static_cast<Eigen::Index>(n);
  // A Hessian with non-finite entries has no meaningful spectrum; the
  // singular-value check is skipped for it.
  if (n > 0 && h.topLeftCorner(dim, dim).allFinite() && !spectrum_check_is_moot(h, dim, inverse)) {
    // H is symmetric (it is symmetrised when it is built), so its singular
    // values are the absolute values of its eigenvalues; the symmetric
    // eigenvalue solver gives them many times faster than an SVD.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(h.topLeftCorner(dim, dim), Eigen::EigenvaluesOnly);
    const Eigen::VectorXd sv = eig.eigenvalues().cwiseAbs();
    double smax = 0.0;
    double smin = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < sv.size(); ++i) {
      if (std::isnan(sv(i))) continue;
      smax = std::max(smax, sv(i));
      smin = std::min(smin, sv(i));
    }
    if (!(smin > 0.0)) {
      out.emplace_back("Hessian is singular: model is not identifiable");
    } else {
      const double kappa = smax / smin;
      if (kappa > 1e8) {
        out.push_back("Hessian condition number = " + core::format_exp(kappa, 1) + ": model may be poorly identified");
      }
    }
  }
  const std::size_t nu = std::min({n, names.size(), uncertainties.size()});
  for (std::size_t i = 0; i < nu; ++i) {
    if (!std::isfinite(uncertainties[i])) {
      out.push_back("Parameter '" + names[i] + "': uncertainty is " + core::format_shortest(uncertainties[i]));
    }
  }
  const std::size_t nn = std::min(n, names.size());
  for (std::size_t i = 0; i < nn; ++i) {
    if (std::fabs(h(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i))) < 1e-12) {
      out.push_back("Parameter '" + names[i] + "': near-zero Hessian diagonal \u2014 not identifiable");
    }
  }
  return out;
}

}  // namespace detail

std::vector<std::string> collect_fit_warnings(const Eigen::MatrixXd& h, std::size_t n,
                                              std::span<const std::string> names,
                                              std::span<const double> uncertainties) {
  return detail::fit_warnings(h, n, names, uncertainties, nullptr);
}

}  // namespace qx::inference
