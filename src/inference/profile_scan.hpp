// The profile-likelihood scan of any likelihood model in its parameter of
// interest: the free minimum, then one conditional minimum per mu of a grid,
// in grid order, each giving the clipped statistic q_mu
// (inference/test_statistics.hpp) against the free one. A conditional
// minimum below the free one (at a mu the free fit may take) shows that the
// free fit stopped in a worse minimum; it is searched again from there and
// the statistics are measured against the lower of the two. How a conditional
// minimum is searched for (once, or tried again from the free fit) is the
// caller's choice; the loop, the statistic and the result are shared.
//
// Thread safety: runs on the calling thread; the model is only read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "inference/likelihood_model.hpp"
#include "inference/test_statistics.hpp"

namespace qx::inference {

struct ProfileScanPoint {
  double mu = 0.0;
  double q_mu = 0.0;  // never negative
  double nll_mu = 0.0;
  bool converged = false;
  std::uint64_t n_iter = 0;
};

struct ProfileScanResult {
  std::vector<ProfileScanPoint> points;  // grid order
  std::size_t poi_index = 0;
  double mu_hat = 0.0;  // NaN when the free fit has no such coordinate
  double nll_hat = 0.0;
  bool converged_hat = false;
};

// The scan over `mu_values` with the POI at index `poi`. The free minimum is
// searched from the model's initial values; `conditional(free_fit, mu)`
// returns the minimum (CoreResult<OptimizationResult>) with the POI held at
// mu. Fails with the error of the first search that fails; a search that does
// not converge is a point like any other, marked by its `converged`.
template <LikelihoodModel M, class Conditional>
CoreResult<ProfileScanResult> profile_scan_over(const OptimizerConfig& config, const M& model, std::size_t poi,
                                                std::span<const double> mu_values, Conditional&& conditional) {
  auto free_fit = fit_minimum(config, model);
  if (!free_fit) return core::fail(free_fit.error());
  const OptimizationResult& free = *free_fit;
  ProfileScanResult r;
  r.poi_index = poi;
  r.mu_hat = poi < free.parameters.size() ? free.parameters[poi] : std::numeric_limits<double>::quiet_NaN();
  r.nll_hat = free.fval;
  r.converged_hat = free.converged;
  r.points.reserve(mu_values.size());
  // The lowest conditional minimum whose mu the free fit may take: a free
  // fit above it has stopped in a worse minimum.
  std::vector<double> lowest_point;
  double lowest = r.nll_hat;
  const std::vector<Bound> bounds = model.parameter_bounds();
  for (double mu : mu_values) {
    CoreResult<OptimizationResult> fixed = conditional(free, mu);
    if (!fixed) return core::fail(fixed.error());
    ProfileScanPoint p;
    p.mu = mu;
    p.nll_mu = fixed->fval;
    p.converged = fixed->converged;
    p.n_iter = fixed->n_iter;
    r.points.push_back(p);
    const bool feasible = poi < bounds.size() && bounds[poi].first <= mu && mu <= bounds[poi].second;
    if (feasible && fixed->converged && fixed->fval < lowest - std::max(config.tol, 1e-12 * std::fabs(lowest))) {
      lowest = fixed->fval;
      lowest_point = fixed->parameters;
    }
  }
  // Searched again from that point, the free fit reaches at least as low; the
  // statistics are then measured against it, so none is clipped at 0 only
  // because the reference minimum was the worse one.
  if (!lowest_point.empty()) {
    auto again = fit_minimum_from(config, model, lowest_point);
    if (again && again->converged && again->fval < r.nll_hat) {
      r.nll_hat = again->fval;
      r.mu_hat = poi < again->parameters.size() ? again->parameters[poi] : r.mu_hat;
      r.converged_hat = true;
    }
  }
  for (ProfileScanPoint& p : r.points) p.q_mu = q_mu(p.nll_mu, r.nll_hat, r.mu_hat, p.mu);
  return r;
}

}  // namespace qx::inference
