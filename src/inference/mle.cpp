// The model-independent steps of a maximum-likelihood fit: Hessian, inverse,
// fallbacks, diagnostics and warnings.
#include "inference/mle.hpp"

#include <algorithm>
#include <limits>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/free_parameters.hpp"

namespace qx::inference {

namespace {

constexpr const char* kTarget = "qx_inference::mle";
constexpr double kMaxDouble = std::numeric_limits<double>::max();

bool positive_finite(double c) { return c > 0.0 && c <= kMaxDouble; }

// Cholesky factorisation W = U^T U of the upper triangle of w in place (w
// then holds U in its upper part; the strict lower part is not touched);
// false when a pivot is not strictly positive. The blocked factorisation
// stops at a non-positive pivot but lets a NaN one through; a factor with a
// non-finite or non-positive diagonal entry is refused as well, so NaN pivots
// fail too.
bool cholesky_upper_in_place(Eigen::Ref<Eigen::MatrixXd> w) {
  Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Upper> llt(w);
  if (llt.info() != Eigen::Success) return false;
  for (Eigen::Index j = 0; j < w.rows(); ++j) {
    if (!(w(j, j) > 0.0) || !std::isfinite(w(j, j))) return false;
  }
  return true;
}

}  // namespace

FitResult FitResult::with_diagnostics(FitDiagnostics d) && {
  termination_reason = std::move(d.termination_reason);
  final_grad_norm = d.final_grad_norm;
  initial_nll = d.initial_nll;
  n_active_bounds = d.n_active_bounds;
  edm = d.edm;
  return std::move(*this);
}

CoreResult<void> check_hessian_budget(std::size_t n) {
  const std::uint64_t limit_n =
      static_cast<std::uint64_t>(std::sqrt(static_cast<double>(kMaxHessianBytes / sizeof(double))));
  if (n <= limit_n) return {};
  const double mib = static_cast<double>(n) * static_cast<double>(n) * sizeof(double) / 1048576.0;
  return core::fail(CoreError::validation(
      "the uncertainties of " + std::to_string(n) + " parameters need a dense " + std::to_string(n) + " x " +
      std::to_string(n) + " Hessian of " + core::format_fixed(mib, 1) + " MiB, above the " +
      std::to_string(kMaxHessianBytes >> 20) + " MiB limit (at most " + std::to_string(limit_n) + " parameters)"));
}

CoreResult<Eigen::MatrixXd> numerical_hessian_from(const GradientFn& gradient, std::span<const double> x) {
  return numerical_hessian_from(
      HessianGradientFn([&gradient](std::span<const double> p, std::size_t) { return gradient(p); }), x);
}

CoreResult<Eigen::MatrixXd> numerical_hessian_from(const HessianGradientFn& gradient, std::span<const double> x) {
  std::vector<std::size_t> all(x.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return numerical_hessian_over(gradient, x, all);
}

CoreResult<Eigen::MatrixXd> numerical_hessian_over(const HessianGradientFn& gradient, std::span<const double> x,
                                                   std::span<const std::size_t> free) {
  const std::size_t n = x.size();
  const std::size_t k = free.size();
  if (auto ok = check_hessian_budget(k); !ok) return core::fail(ok.error());
  auto g0 = gradient(x, kAtBase);
  if (!g0) return core::fail(g0.error());
  // Column c holds the difference quotients of step c until the matrix is
  // symmetrised in place: H(c, r) = H(r, c) = (A(c, r) + A(r, c)) * 0.5.
  Eigen::MatrixXd a(k, k);
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t c = 0; c < k; ++c) {
    const std::size_t i = free[c];
    const double h = std::isnan(x[i]) ? 1e-4 : std::max(std::fabs(x[i]), 1.0) * 1e-4;
    xp[i] = x[i] + h;
    auto gp = gradient(xp, i);
    xp[i] = x[i];
    if (!gp) return core::fail(gp.error());
    if (gp->size() != n || g0->size() != n) {
      return core::fail(CoreError::computation("gradient length " + std::to_string(gp->size()) +
                                               " != parameter count " + std::to_string(n)));
    }
    for (std::size_t r = 0; r < k; ++r) a(r, c) = ((*gp)[free[r]] - (*g0)[free[r]]) / h;
  }
  for (std::size_t c = 0; c < k; ++c) {
    a(c, c) = (a(c, c) + a(c, c)) * 0.5;
    for (std::size_t r = c + 1; r < k; ++r) a(c, r) = a(r, c) = (a(c, r) + a(r, c)) * 0.5;
  }
  return a;
}

namespace {

// The columns of the factorisations below are taken in panels of this width,
// so that each step is a matrix-matrix operation.
constexpr Eigen::Index kPanel = 48;

// W^-1 = L^-T L^-1 into c from the Cholesky factor L = U^T of W (U in the
// upper part of f). Column j of L^-1 is zero above row j, so each panel of
// columns solves only the trailing triangle. The product is formed panel by
// panel from the left, each panel needing only the columns of L^-1 from its
// own on, so it replaces them in c; the upper half is the mirror of the
// lower, which keeps the result exactly symmetric. Large matrices are costly
// to touch for the first time, so c serves for L^-1 and the result both.
void inverse_from_cholesky(const Eigen::MatrixXd& f, Eigen::Map<Eigen::MatrixXd> c) {
  const Eigen::Index n = f.rows();
  for (Eigen::Index j0 = 0; j0 < n; j0 += kPanel) {
    const Eigen::Index m = n - j0, w = std::min(kPanel, m);
    auto panel = c.block(j0, j0, m, w);
    panel.topRows(w).setIdentity();
    panel.bottomRows(m - w).setZero();
    f.bottomRightCorner(m, m).triangularView<Eigen::Upper>().transpose().solveInPlace(panel);
  }
  Eigen::MatrixXd part(n, std::min(kPanel, n));
  for (Eigen::Index j0 = 0; j0 < n; j0 += kPanel) {
    const Eigen::Index m = n - j0, w = std::min(kPanel, m);
    part.topLeftCorner(m, w).noalias() =
        c.bottomRightCorner(m, m).transpose().triangularView<Eigen::Upper>() * c.block(j0, j0, m, w);
    c.block(j0, j0, m, w) = part.topLeftCorner(m, w);
  }
  c.triangularView<Eigen::StrictlyUpper>() = c.transpose();
}

// The inversion of an exactly symmetric H, using the strict upper triangle
// of h and its diagonal as the work space of the factorisations; both are
// restored from the lower triangle and the saved diagonal before returning,
// so h is unchanged afterwards. A matrix larger than n x n is first cut to
// its leading n x n block.
HessianInversion invert_symmetric_in_place(Eigen::MatrixXd& h, std::size_t n, std::vector<double>& out) {
  const auto dim = static_cast<Eigen::Index>(n);
  HessianInversion status;
  out.assign(n * n, 0.0);
  if (n == 0) {
    status.inverted = true;
    return status;
  }
  if (h.rows() != dim || h.cols() != dim) h = h.topLeftCorner(dim, dim).eval();
  Eigen::MatrixXd& hh = h;
  double s = 1.0;
  for (Eigen::Index i = 0; i < dim; ++i) {
    const double d = std::fabs(hh(i, i));
    if (!std::isnan(d)) s = std::max(s, d);
  }
  const Eigen::VectorXd h_diag = hh.diagonal();
  Eigen::VectorXd diag = h_diag;  // the diagonal of W = H + ridge
  auto restore = [&](const Eigen::VectorXd& d) {
    hh.triangularView<Eigen::StrictlyUpper>() = hh.transpose();
    hh.diagonal() = d;
  };
  Eigen::Map<Eigen::MatrixXd> c(out.data(), dim, dim);
  double ridge = 0.0;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    restore(diag);
    if (cholesky_upper_in_place(hh)) {
      inverse_from_cholesky(hh, c);
      restore(h_diag);
      status.inverted = true;
      status.ridge = ridge;
      return status;
    }
    if (attempt == 10) break;
    const double next = ridge == 0.0 ? 1e-9 * s : 10.0 * ridge;
    for (Eigen::Index i = 0; i < dim; ++i) diag(i) += next - ridge;
    ridge = next;
  }
  status.ridge = ridge;
  restore(diag);
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(hh);
  restore(h_diag);
  const Eigen::MatrixXd& f = lu.matrixLU();
  for (Eigen::Index i = 0; i < dim; ++i) {
    if (f(i, i) == 0.0 || !std::isfinite(f(i, i))) return status;
  }
  c = lu.inverse();
  for (Eigen::Index i = 0; i < dim; ++i) {
    if (!positive_finite(c(i, i))) return status;
  }
  status.inverted = true;
  return status;
}

}  // namespace

std::optional<Eigen::MatrixXd> invert_hessian(const Eigen::MatrixXd& h, std::size_t n) {
  std::vector<double> c;
  if (!invert_hessian_into(h, n, c).inverted) return std::nullopt;
  const auto dim = static_cast<Eigen::Index>(n);
  return Eigen::MatrixXd(Eigen::Map<const Eigen::MatrixXd>(c.data(), dim, dim));
}

HessianInversion invert_hessian_into(const Eigen::MatrixXd& h, std::size_t n, std::vector<double>& out) {
  // Only the lower triangle and the diagonal of h are read, as by a Cholesky
  // factorisation of its lower part.
  const auto dim = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd w = h.topLeftCorner(dim, dim);
  return invert_symmetric_in_place(w, n, out);
}

std::vector<double> diagonal_uncertainties(const Eigen::MatrixXd& h, std::size_t n) {
  std::vector<double> u(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = std::fabs(h(i, i));
    const double m = std::isnan(d) ? 1e-12 : std::max(d, 1e-12);
    u[i] = 1.0 / std::sqrt(m);
  }
  return u;
}

namespace {

struct InverseOfH {
  HessianInversion status;
  const std::vector<double>& c;
};

// Whether an inverse C of H computed without a ridge proves that the
// singular-value check can say nothing: kappa(H) = |H|_2 |C|_2 is bounded by
// |H|_F |C|_F, and with that bound at half the threshold the spectrum is
// positive (the Cholesky factor exists) and the condition number stays below
// 1e8 even after the rounding of C and of any singular-value computation.
bool spectrum_check_is_moot(const Eigen::MatrixXd& h, Eigen::Index dim, const InverseOfH* inverse) {
  if (inverse == nullptr || !inverse->status.inverted || inverse->status.ridge != 0.0) return false;
  if (inverse->c.size() != static_cast<std::size_t>(dim * dim)) return false;
  const Eigen::Map<const Eigen::MatrixXd> c(inverse->c.data(), dim, dim);
  if (!h.topLeftCorner(dim, dim).allFinite() || !c.allFinite()) return false;
  return h.topLeftCorner(dim, dim).norm() * c.norm() < 0.5e8;
}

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

// The names of the moved parameters; a name list shorter than the
// parameters gives the names it has.
std::vector<std::string> take_free_names(const std::vector<std::string>& names, std::span<const std::size_t> free) {
  std::vector<std::string> out;
  out.reserve(free.size());
  for (std::size_t i : free) {
    if (i < names.size()) out.push_back(names[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> collect_fit_warnings(const Eigen::MatrixXd& h, std::size_t n,
                                              std::span<const std::string> names,
                                              std::span<const double> uncertainties) {
  return fit_warnings(h, n, names, uncertainties, nullptr);
}

FitDiagnostics fit_diagnostics(const OptimizationResult& result, std::span<const Bound> bounds) {
  FitDiagnostics d;
  if (result.final_gradient) {
    double s = 0.0;
    for (double g : *result.final_gradient) s += g * g;
    d.final_grad_norm = std::sqrt(s);
  } else {
    d.final_grad_norm = std::numeric_limits<double>::quiet_NaN();
  }
  const std::size_t n = std::min(bounds.size(), result.parameters.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double x = result.parameters[i];
    if (std::fabs(x - bounds[i].first) < 1e-10 || std::fabs(x - bounds[i].second) < 1e-10) ++d.n_active_bounds;
  }
  d.termination_reason = result.message;
  d.initial_nll = result.initial_fval;
  d.edm = result.edm;
  return d;
}

CoreResult<FitResult> assemble_fit(const OptimizationResult& minimum, std::span<const Bound> bounds,
                                   const GradientFn& gradient, const std::vector<std::string>* names) {
  return assemble_fit(minimum, bounds,
                      HessianGradientFn([&gradient](std::span<const double> p, std::size_t) { return gradient(p); }),
                      names);
}

CoreResult<FitResult> assemble_fit(const OptimizationResult& minimum, std::span<const Bound> bounds,
                                   const HessianGradientFn& gradient, const std::vector<std::string>* names) {
  const std::vector<double>& x = minimum.parameters;
  const std::size_t n = x.size();
  FitDiagnostics diag = fit_diagnostics(minimum, bounds);

  // Held parameters take no part: the Hessian, its inverse and the warnings
  // are those of the moved parameters alone, spread back afterwards with 0
  // for every held one.
  const std::vector<std::size_t> free = free_parameter_indices(bounds, n);
  const std::size_t k = free.size();
  auto h = numerical_hessian_over(gradient, x, free);
  if (!h) return core::fail(h.error());
  std::vector<double> u_diag = diagonal_uncertainties(*h, k);

  FitResult r;
  std::vector<double> c;
  std::vector<double> u(k);
  // H is exactly symmetric (it was symmetrised entry by entry) and its own
  // upper triangle serves as the work space; H comes back unchanged.
  const HessianInversion inversion = invert_symmetric_in_place(*h, k, c);
  bool valid = false;
  if (!inversion.inverted) {
    core::log::warn(kTarget, "Hessian inversion failed, using diagonal approximation");
    u = u_diag;
  } else {
    valid = true;
    for (std::size_t i = 0; i < k; ++i) {
      const double v = c[i * k + i];
      if (positive_finite(v)) {
        u[i] = std::sqrt(v);
      } else {
        u[i] = u_diag[i];
        valid = false;
      }
    }
    if (!valid) core::log::warn(kTarget, "Invalid covariance diagonal; omitting covariance matrix");
  }
  if (names) {
    const InverseOfH inverse{inversion, c};
    const std::vector<std::string> free_names = take_free_names(*names, free);
    r.warnings = fit_warnings(*h, k, free_names, u, &inverse);
  }
  r.uncertainties = k == n ? std::move(u) : spread_free(u, free, n);
  // Column by column, the layout of the result.
  if (valid) r.covariance = spread_free_matrix(std::move(c), free, n);

  r.parameters = x;
  r.nll = minimum.fval;
  r.converged = minimum.converged;
  r.n_iter = minimum.n_iter;
  r.n_fev = minimum.n_fev;
  r.n_gev = minimum.n_gev;
  return std::move(r).with_diagnostics(std::move(diag));
}

}  // namespace qx::inference
