// Profile scans and asymptotic test statistics of unbinned models.
#include "unbinned/profile.hpp"

#include <cmath>
#include <limits>

#include "inference/binned_model.hpp"
#include "inference/fit_attempts.hpp"
#include "inference/likelihood_model.hpp"
#include "inference/mle.hpp"
#include "inference/test_statistics.hpp"

namespace qx::unbinned {

using core::CoreError;
using core::CoreResult;
using inference::OptimizationResult;
using inference::OptimizerConfig;

namespace {

// The minimum with the POI fixed at mu, from `start` (the model's initial
// values when empty) with the POI set; one that does not converge is tried
// again from the free fit's best point (inference/fit_attempts.hpp).
CoreResult<OptimizationResult> fixed_fit(const OptimizerConfig& config, const UnbinnedModel& model, std::size_t poi,
                                         double mu, std::span<const double> start,
                                         std::span<const double> free_point) {
  // The POI is fixed in a copy, so the caller's model keeps its free POI and can be reused for the
  // next value of mu.
  const UnbinnedModel copy = inference::with_parameter_fixed(model, poi, mu);
  std::vector<double> from(start.begin(), start.end());
  // An empty start stays empty and stands for the model's initial values; indexing it here would
  // write out of range. A given start must carry mu in the POI's place, or it would disagree with
  // the value at which the copy holds the POI.
  if (!from.empty()) from[poi] = mu;
  std::vector<double> retry(free_point.begin(), free_point.end());
  if (!retry.empty()) retry[poi] = mu;
  return inference::conditional_minimum(config, copy, from, retry);
}

double value_at(const std::vector<double>& values, std::size_t i) {
  return i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

CoreResult<double> weighted_q_scale(const OptimizerConfig& config, const UnbinnedModel& model, std::size_t poi_index,
                                    std::span<const double> point) {
  // Exactly 1.0, because the callers compare with 1.0 to decide whether any statistic needs
  // rescaling; this path also costs no fit.
  if (!model.has_weighted_events()) return 1.0;
  // The fit's own warnings belong to the free fit the command does not
  // report; the scale is all that is wanted of it.
  const inference::QuietBoundWarnings quiet;
  auto fit = inference::mle_fit_from(config, model, point);
  if (!fit) return core::fail(fit.error());
  const double ratio = value_at(fit->variance_ratio, poi_index);
  // The ratio is sandwich variance over inverse-Hessian variance, so the scale is its inverse: a
  // ratio of 4 gives 0.25 and turns a q of 8 into 2. A zero, negative, infinite or NaN ratio gives
  // NaN rather than a misleading number.
  return ratio > 0.0 && std::isfinite(ratio) ? 1.0 / ratio : std::numeric_limits<double>::quiet_NaN();
}

CoreResult<ProfileScan> profile_scan(const OptimizerConfig& config, const UnbinnedModel& model,
                                     std::span<const double> mu_values) {
  const auto poi = model.poi_index();
  if (!poi) return core::fail(CoreError::validation("No POI defined"));
  auto scan =
      inference::profile_scan_over(config, model, *poi, mu_values, [&](const OptimizationResult& free_fit, double mu) {
        // The empty start sends each point back to the model's initial values, so a point does not
        // depend on its neighbours in the grid; the free fit's parameters serve only for the
        // retry.
        return fixed_fit(config, model, *poi, mu, {}, free_fit.parameters);
      });
  if (!scan) return scan;
  auto scale = weighted_q_scale(config, model, *poi, scan->theta_hat);
  if (!scale) return core::fail(scale.error());
  scan->q_scale = *scale;
  // A NaN scale also differs from 1.0, so it passes into every q_mu of the scan. The NLLs are left
  // unscaled.
  if (*scale != 1.0) {
    for (ScanPoint& p : scan->points) p.q_mu *= *scale;
  }
  return scan;
}

CoreResult<HypotestStatistics> hypotest_statistics(const OptimizerConfig& config, const UnbinnedModel& model,
                                                   std::size_t poi_index, double mu) {
  // Checked before any fit, since the index is later used unguarded on the start vectors and on
  // the model's parameters.
  if (poi_index >= model.dim()) {
    return core::fail(CoreError::validation("POI index out of bounds: poi=" + std::to_string(poi_index) +
                                            " bounds_len=" + std::to_string(model.dim())));
  }
  auto free_fit = inference::fit_minimum(config, model);
  if (!free_fit) return core::fail(free_fit.error());
  HypotestStatistics s;
  s.mu_hat = value_at(free_fit->parameters, poi_index);
  s.nll_hat = free_fit->fval;
  s.converged_hat = free_fit->converged;
  s.n_iter_hat = free_fit->n_iter;

  // Unlike in the scan, the free best fit is itself the start here, so no second point is passed
  // for a retry.
  auto at_mu = fixed_fit(config, model, poi_index, mu, free_fit->parameters, {});
  if (!at_mu) return core::fail(at_mu.error());
  s.nll_mu = at_mu->fval;
  s.converged_mu = at_mu->converged;
  s.n_iter_mu = at_mu->n_iter;
  s.q_mu = inference::q_mu(s.nll_mu, s.nll_hat, s.mu_hat, mu);

  const auto [lo, hi] = model.parameters()[poi_index].bounds;
  // Both ends are inclusive, so bounds of [0, 10] get the fit at 0. With bounds of [1, 10],
  // nll_mu0 and q0 stay empty and converged_mu0 keeps its default of true.
  if (lo <= 0.0 && 0.0 <= hi) {
    auto at_zero = fixed_fit(config, model, poi_index, 0.0, free_fit->parameters, {});
    if (!at_zero) return core::fail(at_zero.error());
    s.nll_mu0 = at_zero->fval;
    s.converged_mu0 = at_zero->converged;
    // A best fit below 0 counts as no evidence for a positive signal. Otherwise, with an NLL of
    // 105 at 0 and 100 at the best fit, the value handed to clipped_q is 10.
    s.q0 = s.mu_hat < 0.0 ? 0.0 : inference::clipped_q(2.0 * (at_zero->fval - s.nll_hat));
  }
  auto scale = weighted_q_scale(config, model, poi_index, free_fit->parameters);
  if (!scale) return core::fail(scale.error());
  s.q_scale = *scale;
  // q_mu and q0 share one scale, as both are differences of the same weighted likelihood; q0 is
  // touched only when the fit at 0 was made.
  if (*scale != 1.0) {
    s.q_mu *= *scale;
    if (s.q0) *s.q0 *= *scale;
  }
  return s;
}

}  // namespace qx::unbinned
