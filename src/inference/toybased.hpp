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
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/number_text.hpp"
#include "inference/hypotest.hpp"
#include "inference/poi_range.hpp"
#include "inference/test_statistics.hpp"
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
  // The factor q_obs carries (QScaleFn): 1 unless the observed events carry
  // weights.
  double q_scale = 1.0;
};

// The factor of the observed statistic at the free fit's best point: a
// likelihood of weighted events has a 2 delta NLL that is not chi-square,
// and its q_obs is 2 delta NLL times this factor (unbinned/profile.hpp,
// weighted_q_scale), as a toy's unweighted statistic is chi-square; NaN
// where it cannot be formed. Empty: 1.
using QScaleFn = std::function<CoreResult<double>(std::span<const double> free_point)>;

namespace detail {

// CLs from the two count-mode ensembles.
inline CoreResult<void> finish_counts(ToyHypotestResult& r, const ToyEnsembleCounts& b, const ToyEnsembleCounts& sb) {
  if (b.n_valid == 0 || sb.n_valid == 0) {
    return core::fail(core::CoreError::validation("All toys failed: b_only_valid=" + std::to_string(b.n_valid) +
                                                  " sb_valid=" + std::to_string(sb.n_valid)));
  }
  r.clsb = (static_cast<double>(sb.n_at_or_above) + 1.0) / (static_cast<double>(sb.n_valid) + 1.0);
  r.clb = (static_cast<double>(b.n_at_or_above) + 1.0) / (static_cast<double>(b.n_valid) + 1.0);
  r.cls = cls_ratio(r.clsb, r.clb);
  r.n_error = {b.n_error, sb.n_error};
  r.n_nonconverged = {b.n_nonconverged, sb.n_nonconverged};
  return {};
}

// CLs and the expected band from the two sample-mode ensembles.
CoreResult<void> finish_samples(ToyHypotestResult& r, ToyEnsembleSample b, ToyEnsembleSample sb);

// Runs the background-only and signal-plus-background ensembles and fills
// the p-values of `r`: tail counts only, or the full expected set from the
// sorted samples.
template <class Ensemble>
CoreResult<ToyHypotestResult> finish_ensembles(ToyHypotestResult r, const Ensemble& b_ens, const Ensemble& sb_ens,
                                               double q_obs, bool expected_set) {
  if (!expected_set) {
    if (auto ok = finish_counts(r, toy_ensemble_parallel(b_ens, q_obs), toy_ensemble_parallel(sb_ens, q_obs)); !ok) {
      return core::fail(ok.error());
    }
    return r;
  }
  if (auto ok = finish_samples(r, toy_ensemble_sample(b_ens), toy_ensemble_sample(sb_ens)); !ok) {
    return core::fail(ok.error());
  }
  return r;
}

}  // namespace detail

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
  // The two generation points, mu_test and 0, are points of the model's
  // likelihood only within the POI's bounds.
  const std::vector<std::string> names = model.parameter_names();
  const PoiRange range{poi < names.size() ? names[poi] : std::string(), bounds[poi].first, bounds[poi].second};
  if (auto ok = check_in_poi_range(range, std::array<double, 1>{mu_test}, "mu_test"); !ok) {
    return core::fail(ok.error());
  }
  if (auto ok = check_null_in_poi_range(range); !ok) return core::fail(ok.error());
  std::vector<Bound> sb_bounds = bounds;
  sb_bounds[poi] = {mu_test, mu_test};
  std::vector<Bound> b_bounds = bounds;
  b_bounds[poi] = {0.0, 0.0};

  const std::vector<double> init = model.parameter_init();
  auto free_fit = fit_minimum_within(config, model, init, bounds);
  if (!free_fit) return core::fail(free_fit.error());
  if (!free_fit->converged) {
    return core::fail(CoreError::validation("Observed-data free fit did not converge: " + free_fit->message));
  }
  const double mu_hat = free_fit->parameters[poi];
  const double nll_hat = free_fit->fval;

  // The generation points are conditional minima, searched under the retry
  // rule of the unbinned test and of every toy (minimum_with_retries).
  auto generation_fit = [&](std::span<const Bound> held, double mu) {
    auto search = [&](const OptimizerConfig& settings, std::span<const double> from) {
      return fit_minimum_within(settings, model, from, held);
    };
    return minimum_with_retries(config, search, with_entry(free_fit->parameters, poi, mu));
  };
  auto sb_fit = generation_fit(sb_bounds, mu_test);
  if (!sb_fit) return core::fail(sb_fit.error());
  if (!sb_fit->converged) {
    return core::fail(CoreError::validation("Failed to fit generation point at mu=" + format_shortest(mu_test) + ": " +
                                            sb_fit->message));
  }
  auto b_fit = generation_fit(b_bounds, 0.0);
  if (!b_fit) return core::fail(b_fit.error());
  if (!b_fit->converged) {
    return core::fail(CoreError::validation("Failed to fit generation point at mu=0: " + b_fit->message));
  }
  const double q_obs = q_mu(sb_fit->fval, nll_hat, mu_hat, mu_test);

  auto sb_expected = model.expected_data(sb_fit->parameters);
  if (!sb_expected) return core::fail(sb_expected.error());
  auto b_expected = model.expected_data(b_fit->parameters);
  if (!b_expected) return core::fail(b_expected.error());

  // Both ensembles draw from the user's seed, each by its own seed rule.
  auto ensemble = [&](std::span<const double> expected, std::span<const double> point, ToyEnsembleKind kind) {
    return BinnedEnsemble<M>{model, config, poi, mu_test, expected, point, bounds, sb_bounds, n_toys, seed, kind};
  };
  const BinnedEnsemble<M> b_ens = ensemble(*b_expected, b_fit->parameters, ToyEnsembleKind::background_only);
  const BinnedEnsemble<M> sb_ens = ensemble(*sb_expected, sb_fit->parameters, ToyEnsembleKind::signal_plus_background);

  ToyHypotestResult r{mu_test, 0.0, 0.0, 0.0, q_obs, mu_hat, {n_toys, n_toys}, {}, {}, std::nullopt};
  return detail::finish_ensembles(std::move(r), b_ens, sb_ens, q_obs, expected_set);
}

// The toy-based test of a model that draws its own toys (the unbinned
// model): the same algorithm, with fits on copies of the model that hold the
// POI fixed, and toys generated by the model at the generation points.
template <ToyGeneratingModel M>
CoreResult<ToyHypotestResult> hypotest_toys_generic(const OptimizerConfig& config, const M& model, double mu_test,
                                                    std::uint64_t n_toys, std::uint64_t seed, bool expected_set,
                                                    const QScaleFn& q_scale_at = {}) {
  using core::CoreError;
  using core::format_shortest;
  const auto poi_opt = model.poi_index();
  if (!poi_opt) return core::fail(CoreError::validation("No POI defined"));
  const std::size_t poi = *poi_opt;
  const std::vector<Bound> bounds = model.parameter_bounds();
  if (poi >= bounds.size()) {
    return core::fail(CoreError::validation("POI index out of bounds: poi=" + std::to_string(poi) +
                                            " bounds_len=" + std::to_string(bounds.size())));
  }
  const auto [lo, hi] = bounds[poi];
  if (mu_test < lo || mu_test > hi) {
    return core::fail(CoreError::validation("mu_test out of POI bounds: mu_test=" + format_shortest(mu_test) +
                                            " not in [" + format_shortest(lo) + ", " + format_shortest(hi) + "]"));
  }
  if (!(lo <= 0.0 && 0.0 <= hi)) {
    return core::fail(CoreError::validation("toy-based CLs requires mu=0 within POI bounds, got POI bounds [" +
                                            format_shortest(lo) + ", " + format_shortest(hi) + "]"));
  }
  const std::vector<double> init = model.parameter_init();
  auto free_fit = fit_minimum_from(config, model, init);
  if (!free_fit) return core::fail(free_fit.error());
  if (!free_fit->converged) {
    return core::fail(CoreError::validation("Observed-data free fit did not converge: " + free_fit->message));
  }
  const double mu_hat = free_fit->parameters[poi];
  const double nll_hat = free_fit->fval;

  auto generation_fit = [&](double mu) {
    const M fixed = with_parameter_fixed(model, poi, mu);
    std::vector<double> start = free_fit->parameters;
    start[poi] = mu;
    return conditional_minimum(config, fixed, start);
  };
  auto sb_fit = generation_fit(mu_test);
  if (!sb_fit) return core::fail(sb_fit.error());
  if (!sb_fit->converged) {
    return core::fail(CoreError::validation("Failed to fit generation point at mu=" + format_shortest(mu_test) + ": " +
                                            sb_fit->message));
  }
  auto b_fit = generation_fit(0.0);
  if (!b_fit) return core::fail(b_fit.error());
  if (!b_fit->converged) {
    return core::fail(CoreError::validation("Failed to fit generation point at mu=0: " + b_fit->message));
  }
  double q_scale = 1.0;
  if (q_scale_at) {
    auto scale = q_scale_at(free_fit->parameters);
    if (!scale) return core::fail(scale.error());
    if (!(std::isfinite(*scale) && *scale > 0.0)) {
      return core::fail(CoreError::validation(
          "the observed events carry weights and the POI's sandwich variance cannot be formed at the free fit: "
          "the observed statistic has no scale to be set against the toys'"));
    }
    q_scale = *scale;
  }
  const double q_obs = q_mu(sb_fit->fval, nll_hat, mu_hat, mu_test) * q_scale;

  const GeneratedEnsemble<M> b_ens{
      model, config, poi, mu_test, b_fit->parameters, n_toys, seed, ToyEnsembleKind::background_only};
  const GeneratedEnsemble<M> sb_ens{
      model, config, poi, mu_test, sb_fit->parameters, n_toys, seed, ToyEnsembleKind::signal_plus_background};
  ToyHypotestResult r{mu_test, 0.0, 0.0, 0.0, q_obs, mu_hat, {n_toys, n_toys}, {}, {}, std::nullopt};
  r.q_scale = q_scale;
  return detail::finish_ensembles(std::move(r), b_ens, sb_ens, q_obs, expected_set);
}

template <ToyGeneratingModel M>
CoreResult<ToyHypotestResult> hypotest_toys_unbinned(const OptimizerConfig& config, const M& model, double mu_test,
                                                     std::uint64_t n_toys, std::uint64_t seed,
                                                     const QScaleFn& q_scale_at = {}) {
  return hypotest_toys_generic(config, model, mu_test, n_toys, seed, false, q_scale_at);
}

template <ToyGeneratingModel M>
CoreResult<std::pair<ToyHypotestResult, std::array<double, 5>>> hypotest_toys_unbinned_with_expected(
    const OptimizerConfig& config, const M& model, double mu_test, std::uint64_t n_toys, std::uint64_t seed,
    const QScaleFn& q_scale_at = {}) {
  auto r = hypotest_toys_generic(config, model, mu_test, n_toys, seed, true, q_scale_at);
  if (!r) return core::fail(r.error());
  if (!r->expected_set) {
    return core::fail(core::CoreError::validation("internal error: expected_set requested but not produced"));
  }
  const std::array<double, 5> band = *r->expected_set;
  return std::pair{std::move(*r), band};
}

}  // namespace qx::inference
