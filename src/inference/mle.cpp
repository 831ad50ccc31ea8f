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

namespace qx::inference {

namespace {

constexpr const char* kTarget = "qx_inference::mle";
constexpr double kMaxDouble = std::numeric_limits<double>::max();

bool positive_finite(double c) { return c > 0.0 && c <= kMaxDouble; }

// Cholesky factorisation of w, or nothing when a pivot is not strictly
// positive. The blocked factorisation stops at a non-positive pivot but lets
// a NaN one through; a factor with a non-finite or non-positive diagonal
// entry is refused as well, so NaN pivots fail too.
std::optional<Eigen::LLT<Eigen::MatrixXd>> cholesky(const Eigen::MatrixXd& w) {
  Eigen::LLT<Eigen::MatrixXd> llt(w);
  if (llt.info() != Eigen::Success) return std::nullopt;
  const auto& l = llt.matrixLLT();
  for (Eigen::Index j = 0; j < w.rows(); ++j) {
    if (!(l(j, j) > 0.0) || !std::isfinite(l(j, j))) return std::nullopt;
  }
  return llt;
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
  const std::size_t n = x.size();
  if (auto ok = check_hessian_budget(n); !ok) return core::fail(ok.error());
  auto g0 = gradient(x);
  if (!g0) return core::fail(g0.error());
  Eigen::MatrixXd a(n, n);
  std::vector<double> xp(x.begin(), x.end());
  for (std::size_t i = 0; i < n; ++i) {
    const double h = std::isnan(x[i]) ? 1e-4 : std::max(std::fabs(x[i]), 1.0) * 1e-4;
    xp[i] = x[i] + h;
    auto gp = gradient(xp);
    xp[i] = x[i];
    if (!gp) return core::fail(gp.error());
    if (gp->size() != n || g0->size() != n) {
      return core::fail(CoreError::computation("gradient length " + std::to_string(gp->size()) +
                                               " != parameter count " + std::to_string(n)));
    }
    for (std::size_t j = 0; j < n; ++j) a(j, i) = ((*gp)[j] - (*g0)[j]) / h;
  }
  Eigen::MatrixXd h(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) h(i, j) = (a(i, j) + a(j, i)) * 0.5;
  }
  return h;
}

std::optional<Eigen::MatrixXd> invert_hessian(const Eigen::MatrixXd& h, std::size_t n) {
  const auto dim = static_cast<Eigen::Index>(n);
  if (n == 0) return Eigen::MatrixXd(0, 0);
  double s = 1.0;
  for (Eigen::Index i = 0; i < dim; ++i) {
    const double d = std::fabs(h(i, i));
    if (!std::isnan(d)) s = std::max(s, d);
  }
  Eigen::MatrixXd w = h.topLeftCorner(dim, dim);
  double ridge = 0.0;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    if (auto llt = cholesky(w)) return Eigen::MatrixXd(llt->solve(Eigen::MatrixXd::Identity(dim, dim)));
    if (attempt == 10) break;
    const double next = ridge == 0.0 ? 1e-9 * s : 10.0 * ridge;
    for (Eigen::Index i = 0; i < dim; ++i) w(i, i) += next - ridge;
    ridge = next;
  }
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(w);
  const Eigen::MatrixXd& f = lu.matrixLU();
  for (Eigen::Index i = 0; i < dim; ++i) {
    if (f(i, i) == 0.0 || !std::isfinite(f(i, i))) return std::nullopt;
  }
  Eigen::MatrixXd inv = lu.inverse();
  for (Eigen::Index i = 0; i < dim; ++i) {
    if (!positive_finite(inv(i, i))) return std::nullopt;
  }
  return inv;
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

std::vector<std::string> collect_fit_warnings(const Eigen::MatrixXd& h, std::size_t n,
                                              std::span<const std::string> names,
                                              std::span<const double> uncertainties) {
  std::vector<std::string> out;
  const auto dim = static_cast<Eigen::Index>(n);
  // A Hessian with non-finite entries has no meaningful spectrum; the
  // singular-value check is skipped for it.
  if (n > 0 && h.topLeftCorner(dim, dim).allFinite()) {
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
  const std::vector<double>& x = minimum.parameters;
  const std::size_t n = x.size();
  FitDiagnostics diag = fit_diagnostics(minimum, bounds);

  auto h = numerical_hessian_from(gradient, x);
  if (!h) return core::fail(h.error());
  std::vector<double> u_diag = diagonal_uncertainties(*h, n);

  FitResult r;
  auto c = invert_hessian(*h, n);
  if (!c) {
    core::log::warn(kTarget, "Hessian inversion failed, using diagonal approximation");
    r.uncertainties = u_diag;
  } else {
    r.uncertainties.resize(n);
    bool valid = true;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = (*c)(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i));
      if (positive_finite(v)) {
        r.uncertainties[i] = std::sqrt(v);
      } else {
        r.uncertainties[i] = u_diag[i];
        valid = false;
      }
    }
    if (valid) {
      // Eigen stores column by column, which is the layout of the result.
      r.covariance = std::vector<double>(c->data(), c->data() + n * n);
    } else {
      core::log::warn(kTarget, "Invalid covariance diagonal; omitting covariance matrix");
    }
  }
  if (names) r.warnings = collect_fit_warnings(*h, n, *names, r.uncertainties);

  r.parameters = x;
  r.nll = minimum.fval;
  r.converged = minimum.converged;
  r.n_iter = minimum.n_iter;
  r.n_fev = minimum.n_fev;
  r.n_gev = minimum.n_gev;
  return std::move(r).with_diagnostics(std::move(diag));
}

}  // namespace qx::inference
