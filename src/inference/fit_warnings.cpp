// The identifiability warnings of a fit: a singular or ill-conditioned
// Hessian (scaled to unit diagonal), non-finite uncertainties and near-zero
// diagonal entries.
#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "core/number_text.hpp"
#include "inference/hessian_internal.hpp"

namespace qx::inference {

namespace {

// The spectrum is that of H scaled to unit diagonal, S = D H D with
// D_ii = 1 / sqrt(|H_ii|) (1 where H_ii is 0), so that the condition number
// does not depend on the parameters' units: a parameter in units of 1e-6
// of another's would otherwise make a well-determined fit look singular.
Eigen::VectorXd unit_diagonal_scale(const Eigen::MatrixXd& h, Eigen::Index dim) {
  Eigen::VectorXd d(dim);
  for (Eigen::Index i = 0; i < dim; ++i) {
    const double a = std::fabs(h(i, i));
    d(i) = a > 0.0 ? 1.0 / std::sqrt(a) : 1.0;
  }
  return d;
}

// Whether an inverse C of H computed without a ridge proves that the
// singular-value check can say nothing: kappa(S) = |S|_2 |S^-1|_2 is bounded
// by |S|_F |S^-1|_F (S^-1 = D^-1 C D^-1), and with that bound at half the
// threshold the spectrum is positive (the Cholesky factor exists) and the
// condition number stays below 1e8 even after the rounding of C and of any
// singular-value computation.
bool spectrum_check_is_moot(const Eigen::MatrixXd& s, const Eigen::VectorXd& d, Eigen::Index dim,
                            const detail::InverseOfH* inverse) {
  if (inverse == nullptr || !inverse->status.inverted || inverse->status.ridge != 0.0) return false;
  if (inverse->c.size() != static_cast<std::size_t>(dim * dim)) return false;
  const Eigen::Map<const Eigen::MatrixXd> c(inverse->c.data(), dim, dim);
  if (!c.allFinite()) return false;
  const Eigen::MatrixXd c_scaled = d.cwiseInverse().asDiagonal() * c * d.cwiseInverse().asDiagonal();
  return s.norm() * c_scaled.norm() < 0.5e8;
}

}  // namespace

namespace detail {

std::vector<std::string> fit_warnings(const Eigen::MatrixXd& h, std::size_t n, std::span<const std::string> names,
                                      std::span<const double> uncertainties, const InverseOfH* inverse) {
  std::vector<std::string> out;
  const auto dim = static_cast<Eigen::Index>(n);
  // A Hessian with non-finite entries has no meaningful spectrum; the
  // singular-value check is skipped for it.
  const bool finite = n > 0 && h.topLeftCorner(dim, dim).allFinite();
  const Eigen::VectorXd d = finite ? unit_diagonal_scale(h, dim) : Eigen::VectorXd();
  const Eigen::MatrixXd s = finite ? Eigen::MatrixXd(d.asDiagonal() * h.topLeftCorner(dim, dim) * d.asDiagonal())
                                   : Eigen::MatrixXd();
  if (finite && !spectrum_check_is_moot(s, d, dim, inverse)) {
    // S is symmetric (H is symmetrised when it is built), so its singular
    // values are the absolute values of its eigenvalues; the symmetric
    // eigenvalue solver gives them many times faster than an SVD.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(s, Eigen::EigenvaluesOnly);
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
