// The toy-based CLs test of a binned model at one mu: fits to the observed
// data give q_obs and the two generation points (mu = mu_test and mu = 0);
// two toy ensembles drawn there give CLsb and CLb as tail fractions, and
// optionally the expected CLs band from the background-only ensemble.
//
// Threads: the observed-data fits run on the calling thread; the ensembles
// run on the process-wide pool, the background-only one first.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/number_text.hpp"
#include "core/rng/seeds.hpp"
#include "inference/hypotest.hpp"
#include "inference/toys.hpp"

namespace qx::inference {

struct EnsemblePair {
  std::uint64_t b = 0;   // background-only ensemble
  std::uint64_t sb = 0;  // signal-plus-background ensemble
};

struct ToyHypotestResult {
  double mu_test = 0.0;
  double cls = 0.0;
  double clsb = 0.0;
  double clb = 0.0;
  double q_obs = 0.0;
  double mu_hat = 0.0;
  EnsemblePair n_toys;
  EnsemblePair n_error;
  EnsemblePair n_nonconverged;
  std::optional<std::array<double, 5>> expected_set;  // band order
};

template <FusedBinnedModel M>
CoreResult<ToyHypotestResult> hypotest_toys(const OptimizerConfig& config, const M& model, double mu_test,
                                            std::uint64_t n_toys, std::uint64_t seed, bool expected_set) {
  using core::CoreError;
  using core::format_shortest;
  if (n_toys == 0) return core::fail(CoreError::validation("n_toys must be > 0"));
  const auto poi_opt = model.poi_index();
  if (!poi_opt) return core::fail(CoreError::validation("No POI defined"));
  const std::size_t poi = *poi_opt;
  const std::vector<Bound> bounds = model.parameter_bounds();
  if (poi >= bounds.size()) {
    return core::fail(CoreError::validation("POI index out of bounds: poi=" + std::to_string(poi) +
                                            " bounds_len=" + std::to_string(bounds.size())));
  }
  std::vector<Bound> sb_bounds = bounds;
  sb_bounds[poi] = {mu_test, mu_test};
  std::vector<Bound> b_bounds = bounds;
  b_bounds[poi] = {0.0, 0.0};
  ad::Tape tape = ad::Tape::with_capacity(fit_tape_capacity(model.dim()));

  const std::vector<double> init = model.parameter_init();
  auto free_fit = fit_minimum_histfactory_from_with_bounds(config, model, init, bounds, tape);
  if (!free_fit) return core::fail(free_fit.error());
  if (!free_fit->converged) {
    return core::fail(CoreError::validation("Observed-data free fit did not converge: " + free_fit->message));
  }
  const double mu_hat = free_fit->parameters[poi];
  const double nll_hat = free_fit->fval;

  std::vector<double> sb_start = free_fit->parameters;
  sb_start[poi] = mu_test;
  auto sb_fit = fit_minimum_histfactory_from_with_bounds(config, model, sb_start, sb_bounds, tape);
  if (!sb_fit) return core::fail(sb_fit.error());
  if (!sb_fit->converged) {
    return core::fail(CoreError::validation("Failed to fit generation point at mu=" + format_shortest(mu_test) +
                                            ": " + sb_fit->message));
  }
  std::vector<double> b_start = free_fit->parameters;
  b_start[poi] = 0.0;
  auto b_fit = fit_minimum_histfactory_from_with_bounds(config, model, b_start, b_bounds, tape);
  if (!b_fit) return core::fail(b_fit.error());
  if (!b_fit->converged) {
    return core::fail(CoreError::validation("Failed to fit generation point at mu=0: " + b_fit->message));
  }
  const double q_obs = mu_hat > mu_test ? 0.0 : std::max(2.0 * (sb_fit->fval - nll_hat), 0.0);

  auto sb_expected = model.expected_data(sb_fit->parameters);
  if (!sb_expected) return core::fail(sb_expected.error());
  auto b_expected = model.expected_data(b_fit->parameters);
  if (!b_expected) return core::fail(b_expected.error());

  const BinnedEnsemble<M> b_ens{model,       config,     poi,       mu_test, *b_expected, b_fit->parameters,
                                bounds,      sb_bounds,  n_toys,    seed};
  const BinnedEnsemble<M> sb_ens{model,  config,    poi,    mu_test, *sb_expected, sb_fit->parameters,
                                 bounds, sb_bounds, n_toys, seed + core::rng::kSignalEnsembleOffset};

  ToyHypotestResult r;
  r.mu_test = mu_test;
  r.q_obs = q_obs;
  r.mu_hat = mu_hat;
  r.n_toys = {n_toys, n_toys};
  if (!expected_set) {
    const ToyEnsembleCounts b = toy_ensemble_parallel(b_ens, q_obs);
    const ToyEnsembleCounts sb = toy_ensemble_parallel(sb_ens, q_obs);
    if (b.n_valid == 0 || sb.n_valid == 0) {
      return core::fail(CoreError::validation("All toys failed: b_only_valid=" + std::to_string(b.n_valid) +
                                              " sb_valid=" + std::to_string(sb.n_valid)));
    }
    r.clsb = (static_cast<double>(sb.n_at_or_above) + 1.0) / (static_cast<double>(sb.n_valid) + 1.0);
    r.clb = (static_cast<double>(b.n_at_or_above) + 1.0) / (static_cast<double>(b.n_valid) + 1.0);
    r.cls = cls_ratio(r.clsb, r.clb);
    r.n_error = {b.n_error, sb.n_error};
    r.n_nonconverged = {b.n_nonconverged, sb.n_nonconverged};
    return r;
  }
  ToyEnsembleSample b = toy_ensemble_sample(b_ens);
  ToyEnsembleSample sb = toy_ensemble_sample(sb_ens);
  if (b.q_values.empty() || sb.q_values.empty()) {
    return core::fail(CoreError::validation("Toy ensembles are empty after filtering errors: b_only=" +
                                            std::to_string(b.q_values.size()) +
                                            " sb=" + std::to_string(sb.q_values.size())));
  }
  std::vector<double> b_sorted = b.q_values;
  std::vector<double> sb_sorted = sb.q_values;
  std::sort(b_sorted.begin(), b_sorted.end());  // finite values: the total order
  std::sort(sb_sorted.begin(), sb_sorted.end());
  r.clsb = tail_fraction(sb_sorted, q_obs);
  r.clb = tail_fraction(b_sorted, q_obs);
  r.cls = cls_ratio(r.clsb, r.clb);
  std::vector<double> cls_values;
  cls_values.reserve(b_sorted.size());
  for (double q : b_sorted) cls_values.push_back(cls_ratio(tail_fraction(sb_sorted, q), tail_fraction(b_sorted, q)));
  std::sort(cls_values.begin(), cls_values.end());
  std::array<double, 5> band{};
  for (std::size_t k = 0; k < 5; ++k) band[k] = quantile_sorted(cls_values, normal_sf(kBandSigmas[k]));
  r.expected_set = band;
  r.n_error = {b.n_error, sb.n_error};
  r.n_nonconverged = {b.n_nonconverged, sb.n_nonconverged};
  return r;
}

}  // namespace qx::inference
