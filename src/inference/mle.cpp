// The model-independent steps of a maximum-likelihood fit after its minimum
// search: diagnostics, and the assembly of the result from the Hessian step
// (inference/hessian.hpp).
#include "inference/mle.hpp"

#include <algorithm>
#include <limits>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "inference/bound_covariance.hpp"
#include "inference/free_parameters.hpp"
#include "inference/hessian_internal.hpp"
#include "inference/kink_uncertainty.hpp"
#include "inference/sandwich_covariance.hpp"
#include "inference/standing_uncertainties.hpp"

namespace qx::inference {

namespace {

constexpr const char* kTarget = "qx_inference::mle";

thread_local bool quiet_bound_warnings = false;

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

QuietBoundWarnings::QuietBoundWarnings() : was_(quiet_bound_warnings) { quiet_bound_warnings = true; }
QuietBoundWarnings::~QuietBoundWarnings() { quiet_bound_warnings = was_; }
bool QuietBoundWarnings::active() { return quiet_bound_warnings; }

FitResult FitResult::with_diagnostics(FitDiagnostics d) && {
  termination_reason = std::move(d.termination_reason);
  final_grad_norm = d.final_grad_norm;
  initial_nll = d.initial_nll;
  n_active_bounds = d.n_active_bounds;
  edm = d.edm;
  return std::move(*this);
}

namespace detail {

std::string undetermined_poi_warning(const FitResult& fit, std::size_t poi, std::span<const std::string> names) {
  auto name_of = [&](std::size_t i) { return i < names.size() ? names[i] : "#" + std::to_string(i); };
  for (const std::vector<std::size_t>& group : fit.flat_directions) {
    if (std::find(group.begin(), group.end(), poi) == group.end()) continue;
    std::string others;
    for (const std::size_t i : group) {
      if (i == poi) continue;
      others += (others.empty() ? "'" : ", '") + name_of(i) + "'";
    }
    return "the fitted channels do not determine the parameter of interest '" + name_of(poi) + "'" +
           (others.empty() ? std::string(": the likelihood does not change with it")
                           : ": the likelihood is flat along a direction in which it moves with " + others) +
           "; its uncertainty is null";
  }
  return {};
}

void scale_to_uncertainty(std::vector<double>& c, std::size_t n, std::size_t i, double sigma) {
  const double v = c[i * n + i];
  if (!(v > 0.0 && std::isfinite(v) && std::isfinite(sigma))) return;
  const double f = sigma / std::sqrt(v);
  for (std::size_t q = 0; q < n; ++q) {
    c[i * n + q] *= f;
    c[q * n + i] *= f;
  }
}

}  // namespace detail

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
                                   const HessianGradientFn& gradient, const std::vector<std::string>* names,
                                   HessianOptions options, std::span<const KinkSite> kinks) {
  const std::vector<double>& x = minimum.parameters;
  const std::size_t n = x.size();
  FitDiagnostics diag = fit_diagnostics(minimum, bounds);

  // Held parameters take no part: the Hessian, its inverse and the warnings
  // are those of the moved parameters alone, spread back afterwards with 0
  // for every held one.
  const std::vector<std::size_t> free = free_parameter_indices(bounds, n);
  const std::size_t k = free.size();
  // The gradient at the point, which the Hessian asks for first (once, on
  // the calling thread), kept for the parameters on bounds.
  std::vector<double> at_point;
  const HessianGradientFn keeping = [&gradient, &at_point](std::span<const double> p, std::size_t moved) {
    auto g = gradient(p, moved);
    if (moved == kAtBase && g) at_point = *g;
    return g;
  };
  auto h = options.differences == HessianDifferences::Central
               ? numerical_hessian_central(keeping, x, free, bounds, options.columns, options.steps)
               : numerical_hessian_over(keeping, x, free, options.columns);
  if (!h) return core::fail(h.error());
  // Parameters on a kink: the differences above stepped across it.
  auto on_kink = detail::measure_kink_columns(gradient, x, free, bounds, kinks);
  if (!on_kink) return core::fail(on_kink.error());
  std::vector<double> u_diag = diagonal_uncertainties(*h, k);

  FitResult r;
  // H is exactly symmetric (it was symmetrised entry by entry) and its own
  // upper triangle serves as the work space; H comes back unchanged.
  BoundCovariance bc = covariance_at_bounds(*h, x, at_point, bounds, free, options.bound_rule,
                                            ridged_cholesky_inverter(), options.bound_rules);
  // A likelihood whose curvature is not its information (weighted events):
  // the covariance is the sandwich formed over the inverse, and the inverse
  // itself is kept for the identifiability warnings, which are about H.
  std::optional<std::vector<double>> score;
  if (options.score_covariance) {
    auto sc = options.score_covariance(x, free);
    if (!sc) return core::fail(sc.error());
    score = std::move(*sc);
  }
  std::vector<double> h_inverse;
  std::vector<double> ratio;
  if (score) {
    u_diag = diagonal_sandwich_uncertainties(*h, *score);
    if (bc.inversion.inverted) {
      h_inverse = bc.covariance;
      ratio = apply_sandwich(*h, *score, bounds, free, bc);
    }
  }
  std::vector<double>& c = bc.covariance;
  const HessianInversion& inversion = bc.inversion;
  std::vector<char> held(k, 0);
  for (const HeldAtBound& b : bc.held) held[b.position] = 1;
  for (const std::size_t c : bc.without_effect) held[c] = 1;
  std::vector<double> u(k);
  bool valid = false;
  auto name_of = [names](std::size_t i) { return names && i < names->size() ? (*names)[i] : "#" + std::to_string(i); };
  const bool log_warnings = !QuietBoundWarnings::active();
  detail::StandingStep standing;
  if (options.standing) {
    // The second differences of the gradient along a direction of the
    // parameters that are not held, after every gradient that reads the
    // trail recorded at the point.
    std::vector<std::size_t> kept;
    for (std::size_t p = 0; p < k; ++p) {
      if (!held[p]) kept.push_back(p);
    }
    const detail::DirectionalCurvature along = [&](const Eigen::VectorXd& du, double t) -> std::optional<double> {
      return detail::curvature_along(gradient, x, bounds, free, kept, du, t);
    };
    standing = detail::standing_uncertainties(*h, bc, kept, options.constraint_curvature, free, along);
    u = standing.u;
    valid = standing.covariance_valid;
  } else if (!inversion.inverted) {
    core::log::warn(kTarget, "Hessian inversion failed, using diagonal approximation");
    u = u_diag;
  } else {
    valid = true;
    for (std::size_t i = 0; i < k; ++i) {
      if (held[i]) continue;
      const double v = c[i * k + i];
      if (detail::positive_finite(v)) {
        u[i] = std::sqrt(v);
      } else {
        u[i] = u_diag[i];
        valid = false;
      }
    }
    if (!valid) core::log::warn(kTarget, "Invalid covariance diagonal; omitting covariance matrix");
  }
  for (const HeldAtBound& b : bc.held) {
    u[b.position] = b.uncertainty;
    const std::size_t i = free[b.position];
    const double bound = b.upper ? bounds[i].second : bounds[i].first;
    std::string text = held_at_bound_warning(name_of(i), b, bound);
    if (!QuietBoundWarnings::active()) core::log::warn(kTarget, text);
    if (names) r.warnings.push_back(std::move(text));
  }
  for (const std::size_t c : bc.without_effect) {
    u[c] = std::numeric_limits<double>::quiet_NaN();
    std::string text = without_effect_warning(name_of(free[c]));
    if (!QuietBoundWarnings::active()) core::log::warn(kTarget, text);
    if (names) r.warnings.push_back(std::move(text));
  }
  if (names) {
    const std::vector<std::string> free_names = take_free_names(*names, free);
    std::vector<std::string> more;
    if (options.standing) {
      more = detail::standing_warnings(standing, free_names, u);
      if (log_warnings) {
        for (const std::string& w : more) core::log::warn(kTarget, w);
      }
    } else {
      // The inverse bounds the spectrum of H only when it is H's own.
      const detail::InverseOfH inverse{inversion, score && inversion.inverted ? h_inverse : c};
      more = detail::fit_warnings(*h, k, free_names, u, bc.held.empty() ? &inverse : nullptr);
    }
    r.warnings.insert(r.warnings.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  if (!on_kink->empty()) {
    const detail::BoxAtPoint box{free, bc.on_bound, bc.outward_fall};
    r.on_kink = detail::kink_intervals(*h, *on_kink, x, bounds, valid ? &c : nullptr, u, &box);
  }
  if (options.standing) {
    // The kinked parameters' intervals and the others' uncertainties from
    // the model with the kinked parameters held on their kinks, where it
    // stands; the profile where it does not.
    const detail::KinkCheck kinks = detail::check_kinks(*h, *on_kink, standing.kept, u, x, bounds, free);
    auto rescale = [&](std::size_t p, double sigma) {
      if (valid) detail::scale_to_uncertainty(c, k, p, sigma);
      u[p] = sigma;
    };
    for (const KinkInterval& e : kinks.intervals) {
      for (KinkInterval& mine : r.on_kink) {
        if (mine.index != e.index) continue;
        mine.sigma_down = e.sigma_down;
        mine.sigma_up = e.sigma_up;
        const auto p = static_cast<std::size_t>(std::find(free.begin(), free.end(), e.index) - free.begin());
        rescale(p, 0.5 * (e.sigma_down + e.sigma_up));
      }
    }
    for (const auto& [p, sigma] : kinks.sigma) rescale(p, sigma);
    r.profile_intervals = detail::profile_candidates(*h, r.on_kink, kinks, bc, standing, free, u);
    for (const auto& group : standing.flat) {
      std::vector<std::size_t> indices;
      for (const std::size_t p : group) indices.push_back(free[p]);
      r.flat_directions.push_back(std::move(indices));
    }
  }
  for (std::size_t p = 0; p < k; ++p) {
    if (bc.on_bound[p] == 0) continue;
    r.on_bound.push_back({free[p], bc.on_bound[p] > 0, held[p] != 0});
  }
  if (score) {
    r.covariance_estimate = CovarianceEstimate::Sandwich;
    r.variance_ratio.assign(n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t c = 0; c < ratio.size(); ++c) r.variance_ratio[free[c]] = ratio[c];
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
