// The profile likelihood of a binned model in the parameter of interest: the
// one-sided statistic q-tilde at one mu (inference/test_statistics.hpp), and
// a scan of conditional minima over a list of mu values
// (inference/profile_scan.hpp). mu is held by fixing the parameter of
// interest in a copy of the model; the caller's model is never changed.
//
// Thread safety: runs on the calling thread; the model is only read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "inference/binned_model.hpp"
#include "inference/fit_attempts.hpp"
#include "inference/held_fit.hpp"
#include "inference/likelihood_model.hpp"
#include "inference/poi_range.hpp"
#include "inference/profile_scan.hpp"
#include "inference/test_statistics.hpp"

namespace qx::inference {

// The POI index of a model, checked against its dimension.
template <LikelihoodModel M>
CoreResult<std::size_t> checked_poi(const M& model) {
  const std::optional<std::size_t> poi = model.poi_index();
  if (!poi) return core::fail(CoreError::validation("No POI defined"));
  if (*poi >= model.dim()) {
    return core::fail(CoreError::validation("POI index out of bounds: poi=" + std::to_string(*poi) +
                                            " bounds_len=" + std::to_string(model.dim())));
  }
  return *poi;
}

// The minimum with the POI held at mu, searched from the model's initial
// values, from `free_point` (the free fit's best point, when given; its POI
// entry is replaced by mu) and from `warm` (a scan's previous minimum, when
// given) as every held fit is (held_minimum), keeping the lowest.
template <BinnedModel M>
CoreResult<OptimizationResult> conditional_fit(const OptimizerConfig& config, const M& model, std::size_t poi,
                                               double mu, std::span<const double> free_point = {},
                                               std::span<const double> warm = {}) {
  return held_minimum(config, model, poi, mu, HeldStarts{warm, free_point, {}});
}

template <BinnedModel M>
CoreResult<double> qmu_tilde(const OptimizerConfig& config, const M& model, double mu) {
  const auto poi = checked_poi(model);
  if (!poi) return core::fail(poi.error());
  auto free_fit = fit_minimum(config, model);
  if (!free_fit) return core::fail(free_fit.error());
  const double mu_hat = free_fit->parameters[*poi];
  const double nll_hat = free_fit->fval;
  auto fixed = conditional_fit(config, model, *poi, mu, free_fit->parameters);
  if (!fixed) return core::fail(fixed.error());
  double nll_zero = std::numeric_limits<double>::quiet_NaN();
  if (q_mu_tilde_needs_zero_fit(mu_hat, mu)) {
    auto at_zero = conditional_fit(config, model, *poi, 0.0, free_fit->parameters);
    if (!at_zero) return core::fail(at_zero.error());
    nll_zero = at_zero->fval;
  }
  return q_mu_tilde(fixed->fval, nll_hat, nll_zero, mu_hat, mu);
}

template <BinnedModel M>
CoreResult<ProfileScanResult> profile_likelihood_scan(const OptimizerConfig& config, const M& model,
                                                      std::span<const double> mu_values) {
  const auto poi = checked_poi(model);
  if (!poi) return core::fail(poi.error());
  if (auto ok = check_in_poi_range(poi_range(model, *poi), mu_values, "the scan value mu"); !ok) {
    return core::fail(ok.error());
  }
  // Each point starts from the model's initial values, the free fit's point
  // and the minimum of the one before it (warm).
  auto scan = profile_scan_over(
      config, model, *poi, mu_values,
      [&](const OptimizationResult& free, double mu, std::span<const double> warm) {
        return conditional_fit(config, model, *poi, mu, free.parameters, warm);
      },
      [&](std::span<const double> start, double mu) {
        return fit_minimum_from(config, with_parameter_fixed(model, *poi, mu), start);
      });
  if (!scan) return scan;
  // q-tilde beside q_mu: where mu_hat < 0 it is measured from the fit at
  // mu = 0, searched as the CLs tests search it (and from the grid's own
  // point there), the lower kept.
  double nll_zero = std::numeric_limits<double>::quiet_NaN();
  const bool needs_zero = std::any_of(scan->points.begin(), scan->points.end(), [&](const ProfileScanPoint& p) {
    return q_mu_tilde_needs_zero_fit(scan->mu_hat, p.mu);
  });
  if (needs_zero) {
    auto zero = conditional_fit(config, model, *poi, 0.0, scan->theta_hat);
    if (!zero) return core::fail(zero.error());
    nll_zero = zero->fval;
    for (const ProfileScanPoint& p : scan->points) {
      if (p.mu == 0.0 && p.nll_mu < nll_zero) nll_zero = p.nll_mu;
    }
  }
  for (ProfileScanPoint& p : scan->points) {
    p.q_mu_tilde = q_mu_tilde(p.nll_mu, scan->nll_hat, nll_zero, scan->mu_hat, p.mu);
  }
  return scan;
}

}  // namespace qx::inference
