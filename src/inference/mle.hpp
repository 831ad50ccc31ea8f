// Maximum-likelihood fits with uncertainties: the minimum from the minimum
// search, a finite-difference Hessian of the model's gradient, its inverse
// (Cholesky with a growing ridge, then LU) with a diagonal fallback, the
// covariance, the minimiser's diagnostics and the identifiability warnings.
// The building blocks are public so that fits of other model families can
// assemble their results from them; those that work on the Hessian matrix
// itself are in inference/hessian.hpp.
//
// Thread safety: a fit only reads the model; fits on one model may run at
// once when each has its own tape.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/log.hpp"
#include "inference/free_parameters.hpp"
#include "inference/fused_fit.hpp"
#include "inference/held_fit.hpp"
#include "inference/likelihood_model.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::inference {

struct FitDiagnostics {
  std::string termination_reason;
  double final_grad_norm = 0.0;
  double initial_nll = 0.0;
  std::uint64_t n_active_bounds = 0;
  double edm = 0.0;
};

// A parameter whose best fit lies on a kink of the NLL along it (the joint
// of a piecewise interpolation: NormSys code1, HistoSys code0), where the NLL
// has no second derivative: the ends of its 1-sigma interval, each from the
// slope and the curvature of its own side (inference/kink_uncertainty.hpp).
// Its entry in `uncertainties` is the mean of the two.
struct KinkInterval {
  std::size_t index = 0;    // the parameter
  double sigma_down = 0.0;  // from the best fit down to the interval's lower end
  double sigma_up = 0.0;    // from the best fit up to its upper end
};

// Why a parameter's uncertainty is a profile interval and not the
// Hessian's: the Hessian at the best fit cannot stand for the likelihood
// along it.
enum class ProfileReason : std::uint8_t {
  OnKink,               // it lies on a kink (KinkInterval)
  CoupledToKink,        // the Hessian's number for it depends on the side of a kink it is taken from
  NotPositiveDefinite,  // it moves along a direction of negative curvature
  HeldAtBound,          // it ends on a bound with the Hessian there not positive definite, or the likelihood
                        // falling beyond it (HeldAtBound): the interval reaches into its range only
};

// The interval of a parameter from its profile: where twice the NLL, every
// other parameter fitted again, has risen by 1 on each side of the best fit
// (or the bound, where it rises less within the range). NaN on a side
// whose profile could not be followed.
struct ProfileInterval {
  std::size_t index = 0;
  double sigma_down = 0.0;
  double sigma_up = 0.0;
  ProfileReason reason = ProfileReason::OnKink;
};

// A parameter that ends on a bound, and which convention its uncertainty
// and covariance follow: the whole Hessian's inverse (pyhf's and MINUIT's)
// or, held there, the others' covariance without it and its own one-sided
// interval into the range.
struct BoundConvention {
  std::size_t index = 0;
  bool upper = false;
  bool held = false;
};

// What a fit's covariance and uncertainties estimate the spread of its best
// fit from. InverseHessian: the inverse of the NLL's Hessian, right for a
// likelihood whose curvature is its information (unweighted events, counts).
// Sandwich: H^-1 C H^-1 with C the variance of the score (the likelihood's
// gradient) over repetitions of the experiment, for a likelihood of
// weighted events, whose curvature is not (Langenbruch, EPJC 82 (2022) 393).
enum class CovarianceEstimate { InverseHessian, Sandwich };

struct FitResult {
  std::vector<double> parameters;
  std::vector<double> uncertainties;
  double nll = 0.0;
  bool converged = false;
  std::uint64_t n_iter = 0;
  std::uint64_t n_fev = 0;
  std::uint64_t n_gev = 0;
  std::optional<std::vector<double>> covariance;  // n*n, column by column: (i, j) at j*n + i
  std::string termination_reason;
  double final_grad_norm = 0.0;
  double initial_nll = 0.0;
  std::uint64_t n_active_bounds = 0;
  double edm = 0.0;
  std::vector<std::string> warnings;
  std::vector<KinkInterval> on_kink;  // in parameter order
  // The parameters of each direction along which the likelihood is flat
  // (hessian_spectrum.hpp). They have no uncertainty (NaN): along the
  // direction only the other parameters' ranges would bound them. Their
  // rows and columns of the covariance are those of the inverse over the
  // curved directions (the flat one left out), which the expected yields,
  // unchanged along the flat direction, are propagated with.
  std::vector<std::vector<std::size_t>> flat_directions;
  // The parameters whose uncertainty is a profile interval (in parameter
  // order); the uncertainty is the mean of its two widths, or the one
  // width into the range where the other is 0 at a bound.
  std::vector<ProfileInterval> profile_intervals;
  std::vector<BoundConvention> on_bound;  // in parameter order
  CovarianceEstimate covariance_estimate = CovarianceEstimate::InverseHessian;
  // With Sandwich: per parameter, its sandwich variance over its variance
  // from the inverse Hessian (a parameter held on a bound: both with it
  // moved), the factor by which a profile of the likelihood is too narrow
  // in it; NaN for a fixed parameter or where either is missing. Empty with
  // InverseHessian.
  std::vector<double> variance_ratio;

  // The result with its five diagnostic fields replaced.
  FitResult with_diagnostics(FitDiagnostics d) &&;

  // A minimum search's result as a fit without uncertainties: zeros, no
  // covariance, an empty termination reason, NaN diagnostics, no warnings.
  static FitResult from_optimization(const OptimizationResult& r);
};

using GradientFn = std::function<CoreResult<std::vector<double>>(std::span<const double>)>;
// The gradients a finite-difference Hessian asks for, in its order: at x
// (moved = kAtBase), then at x + h_i e_i (moved = i) for each i. A source may
// use that only coordinate i moved; the numbers must be the gradient's.
inline constexpr std::size_t kAtBase = static_cast<std::size_t>(-1);
using HessianGradientFn = std::function<CoreResult<std::vector<double>>(std::span<const double>, std::size_t moved)>;

// How the columns of a finite-difference Hessian are formed: one after the
// other on the calling thread, or side by side on the process-wide pool,
// which a gradient allows when, once called at the base point, it may be
// called from several threads at once. The matrix is the same either way.
enum class HessianColumns { InOrder, Concurrent };

// The difference quotients of a Hessian's columns: Forward, (g(x + h e_i) -
// g(x)) / h; or Central, second order and inside the bounds: (g(x + h e_i) -
// g(x - h e_i)) / 2h, or where x - h e_i leaves the bounds (-3 g(x) +
// 4 g(x + h e_i) - g(x + 2h e_i)) / 2h, and its mirror where x + h e_i does
// (forward where neither side has room for 2h). The step h comes from the
// parameter's spread (numerical_hessian_from in inference/hessian.hpp).
enum class HessianDifferences { Forward, Central };

// The step of a central column: Spread, the fraction of the parameter's
// spread that HessianDifferences describes; or CurvatureScale, that step
// shortened where the curvature itself changes within it (a likelihood of a
// few expected events, whose spread is wider than the scale on which its
// Poisson terms bend), so that the column is the curvature at the point
// (numerical_hessian_central in inference/hessian.hpp).
enum class HessianSteps { Spread, CurvatureScale };

// Which parameters on a bound a fit holds for the others' covariance
// (inference/bound_covariance.hpp).
enum class BoundHoldRule {
  // Those where the likelihood still falls beyond the bound: its gradient
  // points out of the box, or the Hessian at the point is not positive
  // definite and holding the parameters on bounds makes it so. For
  // likelihoods whose parameters' ranges are where they are defined (a
  // density's shape, an event yield).
  FallingBeyond,
  // Only those of the Hessian that is not positive definite (as above). For
  // a binned likelihood, defined beyond its parameters' bounds: its
  // parameter of interest at 0 with a positive definite Hessian keeps the
  // full inverse, as pyhf and MINUIT report it.
  NotPositiveDefinite,
};

// The variance of the score over the moved parameters `free` (indices into
// x) at x, as a k x k matrix column by column (k = free.size()), for a
// likelihood whose Hessian is not its information (CovarianceEstimate);
// none for one whose Hessian is.
using ScoreCovarianceFn = std::function<CoreResult<std::optional<std::vector<double>>>(
    std::span<const double> x, std::span<const std::size_t> free)>;

struct HessianOptions {
  HessianColumns columns = HessianColumns::InOrder;
  HessianDifferences differences = HessianDifferences::Forward;
  HessianSteps steps = HessianSteps::Spread;
  BoundHoldRule bound_rule = BoundHoldRule::FallingBeyond;
  // Per parameter (model order), its own rule in place of bound_rule; empty:
  // bound_rule for every one.
  std::vector<BoundHoldRule> bound_rules;
  // Whether the Hessian gives an uncertainty only where it stands for the
  // likelihood (assemble_fit): no diagonal approximation, flat directions
  // named, and the parameters it cannot stand for marked for their profile
  // intervals; the fit's warnings are then logged as well as kept.
  bool standing = false;
  // Per parameter (model order), the second derivative of its own
  // constraint term at the point, 0 where it has none; empty: none known.
  std::vector<double> constraint_curvature;
  // Empty, or the model's score variance: where it gives one, the fit's
  // covariance is the sandwich (sandwich_covariance.hpp).
  ScoreCovarianceFn score_covariance;
};

// A parameter held on a bound for the others' covariance
// (inference/bound_covariance.hpp).
struct HeldAtBound {
  std::size_t position = 0;  // among the moved parameters (or as stated where it is kept)
  bool upper = false;        // on its upper bound, else on its lower one
  double uncertainty = 0.0;  // one-sided, into the box; NaN where there is none
};

// The warning of a held parameter: its name, the bound it is held at and why.
std::string held_at_bound_warning(const std::string& name, const HeldAtBound& held, double bound);

// While one lives on a thread, the fits on that thread put their warnings
// (a parameter held on a bound, a flat direction, a profile that could not
// be followed) in their result's `warnings` only, without logging them:
// for studies of many fits (toys), which would log one line per fit, and
// for fits a caller makes only to check what it reports itself.
class QuietBoundWarnings {
 public:
  QuietBoundWarnings();
  ~QuietBoundWarnings();
  QuietBoundWarnings(const QuietBoundWarnings&) = delete;
  QuietBoundWarnings& operator=(const QuietBoundWarnings&) = delete;

  static bool active();

 private:
  bool was_ = false;
};

// The rule of a model's fits. FallingBeyond unless a model specialises it.
template <class M>
inline constexpr BoundHoldRule kBoundHoldRule = BoundHoldRule::FallingBeyond;
template <>
inline constexpr BoundHoldRule kBoundHoldRule<model::HistFactoryModel> = BoundHoldRule::NotPositiveDefinite;

// The largest dense n x n matrix of doubles that the uncertainty step of a fit
// builds (Hessian, its working copy and inverse): 512 MiB, so n <= 8192.
inline constexpr std::uint64_t kMaxHessianBytes = std::uint64_t{512} << 20;

// Refuses, before anything is allocated, a Hessian of n parameters whose
// n x n doubles exceed kMaxHessianBytes (Validation error naming n, the size
// and the limit).
CoreResult<void> check_hessian_budget(std::size_t n);

FitDiagnostics fit_diagnostics(const OptimizationResult& result, std::span<const Bound> bounds);

// The fit after its minimum search: Hessian, inversion with fallbacks,
// covariance, warnings (only when `names` is given) and the result. A
// parameter whose bounds are equal is held: it takes no row in the Hessian
// and gets uncertainty 0 and covariance entries 0 (free_parameters.hpp).
CoreResult<FitResult> assemble_fit(const OptimizationResult& minimum, std::span<const Bound> bounds,
                                   const GradientFn& gradient, const std::vector<std::string>* names);
// With `kinks` (the model's kinks), a moved parameter that lies on a kinked
// one takes its interval from each side (KinkInterval).
CoreResult<FitResult> assemble_fit(const OptimizationResult& minimum, std::span<const Bound> bounds,
                                   const HessianGradientFn& gradient, const std::vector<std::string>* names,
                                   HessianOptions options = {}, std::span<const KinkSite> kinks = {});

namespace detail {

// The second derivative of each parameter's own constraint term at x
// (HessianOptions::constraint_curvature), from the model's auxiliary
// measurements where it names them: 1 / sigma^2 for a Gaussian term,
// n / x^2 for a Poisson one (-ln Poisson(n | tau x)); empty otherwise.
template <class M>
std::vector<double> constraint_curvatures(const M& model, std::span<const double> x) {
  if constexpr (requires { model.auxiliary_measurement(std::size_t{0}); }) {
    std::vector<double> out(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto aux = model.auxiliary_measurement(i);
      if (!aux) continue;
      if (aux->kind == std::remove_cvref_t<decltype(*aux)>::Kind::gaussian) {
        if (aux->scale > 0.0) out[i] = 1.0 / (aux->scale * aux->scale);
      } else if (x[i] > 0.0) {
        out[i] = aux->value / (x[i] * x[i]);
      }
    }
    return out;
  } else {
    return {};
  }
}

// Scales row and column i of the n x n covariance c (one column after
// another) so that its variance is sigma^2, the correlations kept; nothing
// where that variance is not positive and finite or sigma not finite.
void scale_to_uncertainty(std::vector<double>& c, std::size_t n, std::size_t i, double sigma);

// The warning of a parameter of interest that moves along a flat direction
// of the fit (FitResult::flat_directions), naming the others of the
// direction; empty otherwise.
std::string undetermined_poi_warning(const FitResult& fit, std::size_t poi, std::span<const std::string> names);

// The Hessian's gradients of a model through its prepared evaluator: around
// the point when the evaluator keeps a trail of the gradient there
// (grad_nll_recorded and grad_nll_moved), otherwise plain gradients.
template <class P, class M>
HessianGradientFn hessian_gradients(const P& prepared, const M& model) {
  if constexpr (requires { typename P::GradientTrail; }) {
    auto trail = std::make_shared<typename P::GradientTrail>();
    return [&prepared, trail](std::span<const double> x, std::size_t moved) {
      return moved == kAtBase ? prepared.grad_nll_recorded(x, *trail) : prepared.grad_nll_moved(x, moved, *trail);
    };
  } else {
    return
        [&prepared, &model](std::span<const double> x, std::size_t) { return prepared_gradient(prepared, model, x); };
  }
}

}  // namespace detail

// Replaces the first guesses of fit.profile_intervals by the profile's
// crossings (inference/profile_interval.hpp, included at the end).
template <LikelihoodModel M>
void refine_profile_intervals(const OptimizerConfig& config, const M& model, FitResult& fit);

// `check_poi_bound`: a minimum with the POI on a bound is checked against
// the fit held there (lowest_with_poi_at_bound), as the fit of the data
// (mle_fit) is.
template <LikelihoodModel M>
CoreResult<FitResult> mle_fit_from(const OptimizerConfig& config, const M& model, std::span<const double> init,
                                   bool check_poi_bound = false) {
  const std::vector<Bound> bounds = model.parameter_bounds();
  // Refused before the minimum search, which would be wasted.
  if (auto ok = check_hessian_budget(free_parameter_indices(bounds, init.size()).size()); !ok) {
    return core::fail(ok.error());
  }
  auto minimum = fit_minimum_from(config, model, init);
  if (!minimum) return core::fail(minimum.error());
  if (check_poi_bound) *minimum = lowest_with_poi_at_bound(config, model, std::move(*minimum));
  const std::vector<std::string> names = model.parameter_names();
  auto prepared = detail::hold_prepared(model);
  // A gradient trail, once recorded at the point, is only read: the moved
  // gradients may then be taken side by side.
  using Prepared = std::remove_cvref_t<decltype(prepared.get())>;
  HessianOptions options;
  if constexpr (detail::GradientTrailOf<Prepared>::kPresent) options.columns = HessianColumns::Concurrent;
  if constexpr (kCentralHessian<M>) options.differences = HessianDifferences::Central;
  if constexpr (kCurvatureScaleSteps<M>) options.steps = HessianSteps::CurvatureScale;
  options.bound_rule = kBoundHoldRule<M>;
  if constexpr (kStandingUncertainties<M>) {
    options.standing = true;
    options.constraint_curvature = detail::constraint_curvatures(model, minimum->parameters);
  }
  if constexpr (requires(std::span<const double> p, std::span<const std::size_t> f) { model.score_covariance(p, f); }) {
    options.score_covariance = [&model](std::span<const double> p, std::span<const std::size_t> f) {
      return model.score_covariance(p, f);
    };
  }
  const std::vector<KinkSite> kinks = detail::declared_kinks(model).value_or(std::vector<KinkSite>{});
  auto fit = assemble_fit(*minimum, bounds, detail::hessian_gradients(prepared.get(), model), &names, options, kinks);
  if constexpr (kStandingUncertainties<M>) {
    if (!fit) return fit;
    refine_profile_intervals(config, model, *fit);
    // A parameter of interest the fitted channels do not determine.
    if (const auto poi = model.poi_index()) {
      std::string text = detail::undetermined_poi_warning(*fit, *poi, names);
      if (!text.empty()) {
        if (!QuietBoundWarnings::active()) core::log::warn("qx_inference::mle", text);
        fit->warnings.push_back(std::move(text));
      }
    }
  }
  return fit;
}

template <LikelihoodModel M>
CoreResult<FitResult> mle_fit(const OptimizerConfig& config, const M& model) {
  const std::vector<double> init = model.parameter_init();
  return mle_fit_from(config, model, init, true);
}

// The fit of a binned model with every gradient (search and Hessian)
// recorded on the caller's tape; no warnings are collected.
template <FusedBinnedModel M>
CoreResult<FitResult> mle_fit_with_tape(const OptimizerConfig& config, const M& model, ad::Tape& tape) {
  const std::vector<Bound> bounds = model.parameter_bounds();
  if (auto ok = check_hessian_budget(free_parameter_indices(bounds, bounds.size()).size()); !ok) {
    return core::fail(ok.error());
  }
  auto minimum = fit_minimum_with_tape(config, model, tape);
  if (!minimum) return core::fail(minimum.error());
  HessianOptions options;
  if constexpr (kCentralHessian<M>) options.differences = HessianDifferences::Central;
  if constexpr (kCurvatureScaleSteps<M>) options.steps = HessianSteps::CurvatureScale;
  options.bound_rule = kBoundHoldRule<M>;
  return assemble_fit(
      *minimum, bounds,
      HessianGradientFn(
          [&model, &tape](std::span<const double> p, std::size_t) { return model.grad_nll_with_tape(p, tape); }),
      nullptr, options);
}

}  // namespace qx::inference

// The definition of refine_profile_intervals, which mle_fit_from calls.
#include "inference/profile_interval.hpp"
