// Pseudo-experiments of the toy-based CLs tests: binned toys (main counts
// and auxiliary data, inference/binned_toy.hpp) from per-toy random
// streams, the two fits of one toy (free, and with the parameter of interest
// fixed) giving its q-tilde, and the parallel ensembles in count and sample
// mode, plus the order statistics the tests read off a sorted ensemble.
//
// Determinism: toy i draws from a stream seeded by its own seed (the seed
// rule of core/rng/seeds.hpp for its ensemble), counts are summed and
// samples stored by toy index, so an ensemble's result does not depend on
// the number of workers or on the split of the toy range.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/parallel.hpp"
#include "core/rng/seeds.hpp"
#include "core/progress.hpp"
#include "inference/binned_toy.hpp"
#include "inference/fit_attempts.hpp"
#include "inference/fused_fit.hpp"
#include "inference/test_statistics.hpp"

namespace qx::inference {

struct ToyFit {
  double q_mu = 0.0;
  double mu_hat = 0.0;
  double nll_hat = 0.0;
  bool converged_free = false;
  bool converged_fixed = false;
};

struct ToyEnsembleCounts {
  std::uint64_t n_at_or_above = 0;
  std::uint64_t n_valid = 0;
  std::uint64_t n_error = 0;
  std::uint64_t n_nonconverged = 0;
};

struct ToyEnsembleSample {
  std::vector<double> q_values;  // finite q_mu, toy-index order
  std::uint64_t n_error = 0;
  std::uint64_t n_nonconverged = 0;
};

// Smallest piece of consecutive toys run by one worker.
inline constexpr std::size_t kToyPiece = 16;

// The two ensembles of a CLs test; each has its own seed rule.
enum class ToyEnsembleKind { background_only, signal_plus_background };

// The seed of toy i of an ensemble drawn from the user's `seed`.
constexpr std::uint64_t ensemble_toy_seed(ToyEnsembleKind kind, std::uint64_t seed, std::uint64_t i) noexcept {
  return kind == ToyEnsembleKind::signal_plus_background ? core::rng::signal_toy_seed(seed, i)
                                                         : core::rng::toy_seed(seed, i);
}

// One Poisson count per rate from the stream of `seed`. A rate that is not
// finite or not above 0 gives 0 and draws nothing; a rate above the
// sampler's domain (1.844e19) fails rather than give a wrong count.
CoreResult<std::vector<double>> generate_poisson_toy(std::span<const double> expected, std::uint64_t seed);

// (k + 1) / (n + 1) with k the entries not below x; 0 for an empty list.
double tail_fraction(std::span<const double> sorted, double x);

// Linear-interpolation quantile of a sorted list; NaN when empty.
double quantile_sorted(std::span<const double> sorted, double p);

namespace detail {

// The two fits of one toy, for any model: `free_search(settings, start)`
// and `fixed_search(settings, start)` are one minimum search each on the
// toy, free and with the POI held at mu_test. The free fit starts at
// `start`; unless mu_hat > mu_test (q = 0, one fit) the fixed fit starts at
// the free fit's best point with the POI set to mu_test. Both fits follow
// the retry rule of minimum_with_retries (again with smooth bounds when they
// do not converge), so a toy is left out as non-converged only when neither
// attempt reached a minimum.
template <class FreeSearch, class FixedSearch>
CoreResult<ToyFit> fit_toy_pair(const OptimizerConfig& config, std::size_t poi_index, double mu_test,
                                std::span<const double> start, FreeSearch&& free_search, FixedSearch&& fixed_search) {
  auto free_fit = minimum_with_retries(config, free_search, start);
  if (!free_fit) return core::fail(free_fit.error());
  ToyFit r;
  r.mu_hat = free_fit->parameters[poi_index];
  r.nll_hat = free_fit->fval;
  r.converged_free = free_fit->converged;
  if (r.mu_hat > mu_test) {
    r.q_mu = 0.0;
    r.converged_fixed = true;
    return r;
  }
  const std::vector<double> fixed_start = with_entry(free_fit->parameters, poi_index, mu_test);
  auto fixed_fit = minimum_with_retries(config, fixed_search, fixed_start);
  if (!fixed_fit) return core::fail(fixed_fit.error());
  r.q_mu = q_mu(fixed_fit->fval, r.nll_hat, r.mu_hat, mu_test);
  r.converged_fixed = fixed_fit->converged;
  return r;
}

// Runs toys 0 .. n_toys - 1 on the pool in pieces of at least kToyPiece
// consecutive toys. Every piece makes its own worker with make_worker(), a
// callable i -> std::optional<ToyFit> (nullopt when the toy failed) that may
// keep state across the toys of its piece; `emit(i, outcome)` receives each
// toy's outcome from the worker that ran it.
template <class MakeWorker, class Emit>
void run_toys(std::uint64_t n_toys, MakeWorker&& make_worker, Emit&& emit) {
  core::parallel_for_pieces(n_toys, kToyPiece, [&](std::size_t begin, std::size_t end) {
    auto worker = make_worker();
    for (std::size_t i = begin; i < end; ++i) {
      emit(i, worker(i));
      core::progress::step(core::progress::Unit::toy);
    }
  });
}

}  // namespace detail

// The two fits of one binned toy, through the objective every fit uses:
// free within `free_bounds`, then within `fixed_bounds` (the POI entry
// (mu_test, mu_test)); see detail::fit_toy_pair.
template <FusedBinnedModel M>
CoreResult<ToyFit> toy_fit(const OptimizerConfig& config, const M& toy_model, std::size_t poi_index, double mu_test,
                           std::span<const double> start, std::span<const Bound> free_bounds,
                           std::span<const Bound> fixed_bounds) {
  auto within = [&](std::span<const Bound> bounds) {
    return [&, bounds](const OptimizerConfig& settings, std::span<const double> from) {
      return fit_minimum_within(settings, toy_model, from, bounds);
    };
  };
  return detail::fit_toy_pair(config, poi_index, mu_test, start, within(free_bounds), within(fixed_bounds));
}

// The shared, read-only inputs of one binned ensemble. Its toys are drawn
// at the generating point (main counts from `generation_expected`, the
// expected data there; auxiliary data from the point itself), which is also
// the start of every toy fit.
template <FusedBinnedModel M>
struct BinnedEnsemble {
  const M& model;
  const OptimizerConfig& config;
  std::size_t poi_index;
  double mu_test;
  std::span<const double> generation_expected;
  std::span<const double> generation_point;
  std::span<const Bound> free_bounds;
  std::span<const Bound> fixed_bounds;
  std::uint64_t n_toys;
  std::uint64_t seed;  // the user's seed; toy i uses ensemble_toy_seed(kind, seed, i)
  ToyEnsembleKind kind;
};

namespace detail {

// Every toy of a binned ensemble.
template <FusedBinnedModel M, class Emit>
void run_ensemble(const BinnedEnsemble<M>& e, Emit&& emit) {
  auto make_worker = [&e] {
    return [&e](std::size_t i) -> std::optional<ToyFit> {
      auto toy_model = generate_binned_toy(e.model, e.generation_expected, e.generation_point,
                                           ensemble_toy_seed(e.kind, e.seed, static_cast<std::uint64_t>(i)));
      if (!toy_model) return std::nullopt;
      auto fit = toy_fit(e.config, *toy_model, e.poi_index, e.mu_test, e.generation_point, e.free_bounds,
                         e.fixed_bounds);
      if (!fit) return std::nullopt;
      return *fit;
    };
  };
  run_toys(e.n_toys, make_worker, emit);
}

}  // namespace detail

namespace detail {

// Count mode over any toy runner: run(emit) calls emit(i, outcome) per toy.
// A toy whose statistic is not finite is an error; one whose free or
// conditional fit did not converge is counted as such and, like an error,
// left out of the tail counts: its statistic is not a difference of minima.
template <class Run>
ToyEnsembleCounts count_toys(Run&& run, double q_obs) {
  std::atomic<std::uint64_t> at_or_above{0}, valid{0}, error{0}, nonconverged{0};
  run([&](std::size_t, const std::optional<ToyFit>& t) {
    if (!t || !std::isfinite(t->q_mu)) {
      error.fetch_add(1);
      return;
    }
    if (!(t->converged_free && t->converged_fixed)) {
      nonconverged.fetch_add(1);
      return;
    }
    valid.fetch_add(1);
    if (t->q_mu >= q_obs) at_or_above.fetch_add(1);
  });
  return {at_or_above.load(), valid.load(), error.load(), nonconverged.load()};
}

// Sample mode over any toy runner; outcomes are kept by toy index, and only
// finite statistics of converged fits enter the sample.
template <class Run>
ToyEnsembleSample sample_toys(Run&& run, std::uint64_t n_toys) {
  std::vector<std::optional<ToyFit>> slots(n_toys);
  run([&](std::size_t i, const std::optional<ToyFit>& t) { slots[i] = t; });
  ToyEnsembleSample s;
  for (const auto& t : slots) {
    if (!t) {
      ++s.n_error;
      continue;
    }
    if (!std::isfinite(t->q_mu)) {
      ++s.n_error;
    } else if (!(t->converged_free && t->converged_fixed)) {
      ++s.n_nonconverged;
    } else {
      s.q_values.push_back(t->q_mu);
    }
  }
  return s;
}

}  // namespace detail

// ---- Models that draw their own toys (the unbinned model) ----

// A model with generate_toy(parameters, seed) -> CoreResult<M>: the same
// model holding one pseudo-experiment drawn at that point.
template <class M>
concept ToyGeneratingModel = FixableModel<M> && requires(const M& m, std::span<const double> x, std::uint64_t s) {
  { m.generate_toy(x, s) } -> std::convertible_to<CoreResult<M>>;
};

// The two fits of one self-generated toy: free within the toy's own bounds,
// then on a copy with the POI fixed at mu_test; see detail::fit_toy_pair.
template <ToyGeneratingModel M>
CoreResult<ToyFit> unbinned_toy_fit(const OptimizerConfig& config, const M& toy_model, std::size_t poi_index,
                                    double mu_test, std::span<const double> start) {
  std::optional<M> fixed;  // made only when the fixed fit runs
  auto free_search = [&](const OptimizerConfig& settings, std::span<const double> from) {
    return fit_minimum_from(settings, toy_model, from);
  };
  auto fixed_search = [&](const OptimizerConfig& settings, std::span<const double> from) {
    if (!fixed) fixed.emplace(with_parameter_fixed(toy_model, poi_index, mu_test));
    return fit_minimum_from(settings, *fixed, from);
  };
  return detail::fit_toy_pair(config, poi_index, mu_test, start, free_search, fixed_search);
}

template <ToyGeneratingModel M>
struct GeneratedEnsemble {
  const M& model;
  const OptimizerConfig& config;
  std::size_t poi_index;
  double mu_test;
  std::span<const double> generation_point;  // also the start of every toy fit
  std::uint64_t n_toys;
  std::uint64_t seed;  // the user's seed; toy i uses ensemble_toy_seed(kind, seed, i)
  ToyEnsembleKind kind;
};

namespace detail {

template <ToyGeneratingModel M, class Emit>
void run_ensemble(const GeneratedEnsemble<M>& e, Emit&& emit) {
  auto make_worker = [&e] {
    return [&e](std::size_t i) -> std::optional<ToyFit> {
      auto toy =
          e.model.generate_toy(e.generation_point, ensemble_toy_seed(e.kind, e.seed, static_cast<std::uint64_t>(i)));
      if (!toy) return std::nullopt;
      auto fit = unbinned_toy_fit(e.config, *toy, e.poi_index, e.mu_test, e.generation_point);
      if (!fit) return std::nullopt;
      return *fit;
    };
  };
  run_toys(e.n_toys, make_worker, emit);
}

}  // namespace detail

// Count mode: the four counters of an ensemble (binned or generated)
// against q_obs.
template <class Ensemble>
ToyEnsembleCounts toy_ensemble_parallel(const Ensemble& e, double q_obs) {
  return detail::count_toys([&](auto&& emit) { detail::run_ensemble(e, emit); }, q_obs);
}

// Sample mode: the finite q-tilde values in toy-index order and the counts.
template <class Ensemble>
ToyEnsembleSample toy_ensemble_sample(const Ensemble& e) {
  return detail::sample_toys([&](auto&& emit) { detail::run_ensemble(e, emit); }, e.n_toys);
}

}  // namespace qx::inference
