// The discovery test of the background-only hypothesis (arXiv:1007.1727):
// q0 (test_statistics.hpp) on the observed data and on the
// signal-plus-background Asimov data at mu = 1, the observed and expected
// significances Z = sqrt(q0) (eq. 53 and its Asimov form, eq. 97) and the
// p-value p0 = 1 - Phi(sqrt(q0)) (eq. 52).
//
// Thread safety: runs on the calling thread; the model is only read.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "inference/asimov.hpp"
#include "inference/binned_model.hpp"
#include "inference/hypotest.hpp"
#include "inference/poi_range.hpp"
#include "inference/profile_likelihood.hpp"
#include "inference/test_statistics.hpp"

namespace qx::inference {

struct DiscoveryResult {
  double q0 = 0.0;         // observed data
  double q0_asimov = 0.0;  // Asimov data at mu = 1 (NaN where the POI's bounds exclude 1)
  double mu_hat = 0.0;     // free fit on the observed data
  double p0 = 0.0;
  double z_obs = 0.0;  // 0 unless mu_hat > 0 and q0 > 0
  double z_exp = 0.0;  // 0 unless q0_asimov > 0; NaN with q0_asimov
};

namespace detail {

struct DiscoveryFits {
  double q0 = 0.0;
  double mu_hat = 0.0;
  std::vector<double> theta_hat;  // the free fit's best point
};

// q0 of one data set: the free fit and the fit with the POI fixed at 0
// (searched from the model's initial values and from the free fit's point,
// keeping the lower minimum).
template <BinnedModel M>
CoreResult<DiscoveryFits> discovery_statistic(const OptimizerConfig& config, const M& model, std::size_t poi,
                                              const char* data_name, bool observed) {
  auto free_fit = fit_minimum(config, model);
  if (!free_fit) return core::fail(free_fit.error());
  if (!free_fit->converged) {
    return core::fail(
        CoreError::validation(std::string("Free fit on ") + data_name + " did not converge: " + free_fit->message));
  }
  auto null_fit = conditional_fit(config, model, poi, 0.0, free_fit->parameters);
  if (!null_fit) return core::fail(null_fit.error());
  if (!null_fit->converged) {
    // On the observed data q0 is the result itself: a best-found point far
    // from the minimum would report a wrong significance, so it is an error
    // like every other fit the test needs. On the Asimov data the fit only
    // sets the expected significance and a warning suffices.
    if (observed) {
      return core::fail(
          CoreError::validation("Background-only fit on observed data did not converge: " + null_fit->message));
    }
    core::log::warn(kHypotestTarget, std::string("discovery test: background-only fit on ") + data_name +
                                         " did not converge: " + null_fit->message + " (continuing with best-found)");
  }
  DiscoveryFits r;
  r.mu_hat = free_fit->parameters[poi];
  r.q0 = q0(null_fit->fval, free_fit->fval, r.mu_hat);
  r.theta_hat = std::move(free_fit->parameters);
  return r;
}

}  // namespace detail

template <BinnedModel M>
CoreResult<DiscoveryResult> discovery_test(const OptimizerConfig& config, const M& model) {
  const auto poi = checked_poi(model);
  if (!poi) return core::fail(poi.error());
  if (auto ok = check_null_in_poi_range(poi_range(model, *poi)); !ok) return core::fail(ok.error());
  auto observed = detail::discovery_statistic(config, model, *poi, "observed data", true);
  if (!observed) return core::fail(observed.error());

  DiscoveryResult r;
  r.q0 = observed->q0;
  r.mu_hat = observed->mu_hat;
  r.z_obs = (r.mu_hat > 0.0 && r.q0 > 0.0) ? std::sqrt(r.q0) : 0.0;
  const PoiRange range = poi_range(model, *poi);
  if (range.contains(1.0)) {
    auto asimov = asimov_model_at(config, model, *poi, 1.0, observed->theta_hat);
    if (!asimov) return core::fail(asimov.error());
    auto expected = detail::discovery_statistic(config, *asimov, *poi, "Asimov data", false);
    if (!expected) return core::fail(expected.error());
    r.q0_asimov = expected->q0;
    r.z_exp = r.q0_asimov > 0.0 ? std::sqrt(r.q0_asimov) : 0.0;
  } else {
    // The Asimov data of the signal at mu = 1 would come from a model the
    // bounds do not allow, and their free fit would end on the bound: a
    // number, but not the expected significance of that signal.
    r.q0_asimov = std::numeric_limits<double>::quiet_NaN();
    r.z_exp = r.q0_asimov;
    core::log::warn(kHypotestTarget,
                    "the expected significance is that of the Asimov data of the signal at mu=1, "
                    "which lies outside the bounds " +
                        range.text() + " of the POI '" + range.name +
                        "': z_exp and q0_asimov are null (widen the bounds in the workspace to include 1)");
  }
  r.p0 = normal_sf(std::sqrt(r.q0));
  return r;
}

}  // namespace qx::inference
