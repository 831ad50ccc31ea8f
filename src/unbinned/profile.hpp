// The profile likelihood of an unbinned model in its parameter of interest:
// a scan of the clipped statistic q_mu (inference/test_statistics.hpp) over a
// grid of mu, and the statistics of one asymptotic test (q_mu at one mu and,
// when 0 is allowed, the discovery statistic q0). mu is held by fixing the POI in a copy of the model (its
// stores and densities shared); every fit is a minimum search without
// uncertainties, one after another on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "inference/optimize/optimizer.hpp"
#include "inference/profile_scan.hpp"
#include "unbinned/model.hpp"

namespace qx::unbinned {

using ScanPoint = inference::ProfileScanPoint;
using ProfileScan = inference::ProfileScanResult;

// A model of weighted events (UnbinnedModel::has_weighted_events): its
// 2 delta NLL is not chi-square, the weights set its scale. The statistics
// below are then 2 delta NLL times the POI's inverse-Hessian variance over
// its sandwich variance at the free fit (weighted_q_scale), chi-square to
// second order as an unweighted likelihood's is; the NLLs stay as they are.
//
// The unconditional minimum from the model's initial values, then one
// minimum per mu from the initial values with the POI fixed at mu, tried
// again from the free fit's best point when it does not converge. Fails with
// "No POI defined" (Validation) for a model without one, and with the error
// of the first fit that fails; a fit that still does not converge is a point
// like any other, marked by its `converged`.
core::CoreResult<ProfileScan> profile_scan(const inference::OptimizerConfig& config, const UnbinnedModel& model,
                                           std::span<const double> mu_values);

struct HypotestStatistics {
  double q_scale = 1.0;  // as ProfileScan's
  double mu_hat = 0.0;
  double nll_hat = 0.0;
  bool converged_hat = false;
  std::uint64_t n_iter_hat = 0;
  double nll_mu = 0.0;
  bool converged_mu = false;
  std::uint64_t n_iter_mu = 0;
  double q_mu = 0.0;
  std::optional<double> nll_mu0;  // only when lo <= 0 <= hi for the POI
  bool converged_mu0 = true;      // the fit at 0, when made
  std::optional<double> q0;
};

// The unconditional minimum, the minimum at mu (any mu, inside the POI's
// bounds or not) and, when the POI's bounds hold 0, the minimum at 0; the
// conditional fits start from the unconditional best fit with the POI set and
// are tried again with smooth bounds when they do not converge. The
// `converged_*` flags say which did not, so callers can warn.
// 1 without weighted events; else the POI's variance from the inverse
// Hessian over its sandwich variance (FitResult::variance_ratio) of the fit
// at `point`, NaN where either is missing. Fails with the fit's error.
core::CoreResult<double> weighted_q_scale(const inference::OptimizerConfig& config, const UnbinnedModel& model,
                                          std::size_t poi_index, std::span<const double> point);

core::CoreResult<HypotestStatistics> hypotest_statistics(const inference::OptimizerConfig& config,
                                                         const UnbinnedModel& model, std::size_t poi_index, double mu);

}  // namespace qx::unbinned
