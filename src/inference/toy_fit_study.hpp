// Toy-fit studies of models that draw their own toys (the unbinned model):
// n pseudo-experiments generated at one point, each fitted from a common
// start; a fit that does not converge is repeated from randomly jittered
// starts (on the scale of each parameter's uncertainty), the last retry with
// smooth bounds, and a retry is kept only when it improves on the best fit. Results come back in toy order,
// with the time spent generating and fitting summed over the toys.
//
// Determinism: toy g of a study with seed s is generated from the stream
// core::rng::toy_seed(s, g) and its retry jitter drawn from the stream
// core::rng::retry_jitter_seed(s, g) (core/rng/seeds.hpp), g counted over
// the whole study, so the results do not depend on the number of workers
// nor on how the study is cut into shards; only the time sums do. The model
// draws each toy's auxiliary data (constraint centres) with its events.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/parallel.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/seeds.hpp"
#include "core/progress.hpp"
#include "inference/fit_attempts.hpp"
#include "inference/mle.hpp"
#include "inference/toys.hpp"

namespace qx::inference {

struct ToyFitConfig {
  std::uint64_t max_retries = 0;    // refits of a toy whose first fit did not converge
  double jitter_scale = 0.0;        // cap of the jitter as a fraction of each bound width
  OptimizerConfig optimizer;        // every attempt's settings
  bool with_uncertainties = false;  // mle_fit_from (Hessian) instead of a plain minimum search
};

// The toys a batch runs: toys first .. first + count - 1 of the study drawn
// from `seed`, a shard's slice or the whole study.
struct ToyStudyRange {
  std::uint64_t seed = 0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

struct ToyFitBatch {
  std::vector<CoreResult<FitResult>> results;  // toy order
  std::vector<double> warm_start;              // the start of every toy's first fit
  double sample_seconds = 0.0;                 // generation time summed over the toys
  double fit_seconds = 0.0;                    // fitting time summed over the toys
  bool nominal_converged = false;
};

// The half-widths of the retry jitter: per parameter its scale (`scales[i]`,
// such as its uncertainty, when finite and > 0; else `fraction` of its
// value's magnitude; else `fraction` of its bound width), never more than
// `fraction` of its bound width. 0 for a parameter without a finite positive
// bound width.
std::vector<double> retry_jitter_widths(std::span<const double> values, std::span<const Bound> bounds,
                                        std::span<const double> scales, double fraction);

// A start point drawn uniformly within +-half_widths[i] around values[i],
// clamped into the bounds. Only parameters with a finite positive bound width
// draw a number (one each, in order, whatever their half-width); the others
// keep their value. `rng` gives next_u64().
template <class Rng>
std::vector<double> jitter_start(std::span<const double> values, std::span<const Bound> bounds,
                                 std::span<const double> half_widths, Rng& rng) {
  const std::size_t n = std::min(values.size(), bounds.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [lo, hi] = bounds[i];
    const double w = hi - lo;
    out[i] = values[i];
    if (!(std::isfinite(w) && w > 0.0)) continue;
    const std::uint64_t bits = (rng.next_u64() >> 12) | 0x3FF0000000000000ull;
    const double u = std::bit_cast<double>(bits) - 1.0;
    const double half = i < half_widths.size() ? half_widths[i] : 0.0;
    out[i] = std::min(std::max(values[i] + (2.0 * u - 1.0) * half, lo), hi);
  }
  return out;
}

namespace detail {

struct ToyClock {
  std::atomic<std::uint64_t> sample_ns{0};
  std::atomic<std::uint64_t> fit_ns{0};
};

inline std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count());
}

template <ToyGeneratingModel M>
CoreResult<FitResult> fit_attempt(const M& toy, const OptimizerConfig& config, std::span<const double> start,
                                  bool with_uncertainties) {
  if (with_uncertainties) {
    // A toy whose fit holds a parameter on a bound says so in its result;
    // a line per toy would bury the log.
    const QuietBoundWarnings quiet;
    return mle_fit_from(config, toy, start);
  }
  auto minimum = fit_minimum_from(config, toy, start);
  if (!minimum) return core::fail(minimum.error());
  return FitResult::from_optimization(*minimum);
}

// The scale of each parameter at x from the curvature of the NLL along it,
// 1 / sqrt(|d2 NLL / dx_i^2|) to its order of magnitude, by forward
// differences of `gradient` at steps taken from that spread
// (axis_spreads, inference/hessian.hpp), so that the scales follow the
// parameters into any unit; NaN where it cannot be measured and for held
// parameters. A gradient that fails leaves NaN for its parameter alone.
std::vector<double> axis_spread_scales(const HessianGradientFn& gradient, std::span<const double> x,
                                       std::span<const Bound> bounds);

template <LikelihoodModel M>
std::vector<double> curvature_scales(const M& model, std::span<const double> x, std::span<const Bound> bounds) {
  return axis_spread_scales([&model](std::span<const double> p, std::size_t) { return model.grad_nll(p); }, x,
                            bounds);
}

// One toy: generation, the first fit, then the retries. A retry starts from
// the warm start jittered on the scale of each parameter's uncertainty there
// (retry_jitter_widths), and is kept only when it improves on the best
// attempt so far (inference/fit_attempts.hpp): a converged fit in another,
// worse minimum is no result for the toy.
template <ToyGeneratingModel M>
CoreResult<FitResult> fit_toy_with_retries(const M& model, std::span<const double> generation_point, std::uint64_t seed,
                                           std::uint64_t g, std::span<const double> warm_start,
                                           std::span<const Bound> bounds, const ToyFitConfig& config, ToyClock& clock) {
  auto start = std::chrono::steady_clock::now();
  auto toy = model.generate_toy(generation_point, core::rng::toy_seed(seed, g));
  if (!toy) return core::fail(toy.error());
  clock.sample_ns.fetch_add(elapsed_ns(start), std::memory_order_relaxed);

  start = std::chrono::steady_clock::now();
  auto outcome = [&]() -> CoreResult<FitResult> {
    auto first = fit_attempt(*toy, config.optimizer, warm_start, config.with_uncertainties);
    if (!first || first->converged) return first;
    core::rng::ChaCha12 jitter(core::rng::retry_jitter_seed(seed, g));
    FitResult best = std::move(*first);
    if (config.max_retries == 0) return best;
    const std::vector<double> widths =
        retry_jitter_widths(warm_start, bounds, curvature_scales(*toy, warm_start, bounds), config.jitter_scale);
    for (std::uint64_t r = 0; r < config.max_retries; ++r) {
      const std::vector<double> from = jitter_start(warm_start, bounds, widths, jitter);
      OptimizerConfig settings = config.optimizer;
      if (config.max_retries >= 2 && r + 1 == config.max_retries) settings.smooth_bounds = true;
      auto attempt = fit_attempt(*toy, settings, from, config.with_uncertainties);
      if (!attempt) return attempt;
      if (improves(attempt->nll, attempt->converged, best.nll, best.converged, config.optimizer.tol)) {
        best = std::move(*attempt);
        if (best.converged) return best;
      }
    }
    return best;
  }();
  clock.fit_ns.fetch_add(elapsed_ns(start), std::memory_order_relaxed);
  return outcome;
}

}  // namespace detail

// The toys of `range` generated at `generation_point` (toy g from the stream
// toy_seed(range.seed, g)), in order, each fitted from `warm_start`, or,
// without one, from the fit to the observed data (its convergence is nominal_converged; when it fails, the
// model's initial values, not converged). A failure is a toy's result, never
// the study's. The toys run on the pool when it has more than one worker and
// no more workers than toys, else one after another on the calling thread.
template <ToyGeneratingModel M>
ToyFitBatch collect_toy_fits_parallel(const M& model, std::span<const double> generation_point, ToyStudyRange range,
                                      std::optional<std::span<const double>> warm_start,
                                      const ToyFitConfig& config) {
  ToyFitBatch batch;
  if (warm_start) {
    batch.warm_start.assign(warm_start->begin(), warm_start->end());
    batch.nominal_converged = true;
  } else {
    const std::vector<double> init = model.parameter_init();
    auto nominal = fit_minimum_from(config.optimizer, model, init);
    if (nominal) {
      batch.warm_start = nominal->parameters;
      batch.nominal_converged = nominal->converged;
    } else {
      batch.warm_start = init;
      batch.nominal_converged = false;
    }
  }
  const std::vector<Bound> bounds = model.parameter_bounds();
  detail::ToyClock clock;
  auto run = [&](std::size_t i) {
    auto outcome = detail::fit_toy_with_retries(model, generation_point, range.seed,
                                                range.first + static_cast<std::uint64_t>(i), batch.warm_start, bounds,
                                                config, clock);
    core::progress::step(core::progress::Unit::toy);
    return outcome;
  };
  const std::uint64_t n_toys = range.count;
  const unsigned workers = core::pool_size();
  if (workers > 1 && workers <= n_toys) {
    batch.results = core::parallel_map<CoreResult<FitResult>>(n_toys, run);
  } else {
    batch.results.reserve(n_toys);
    for (std::uint64_t i = 0; i < n_toys; ++i) batch.results.push_back(run(i));
  }
  batch.sample_seconds = static_cast<double>(clock.sample_ns.load()) / 1e9;
  batch.fit_seconds = static_cast<double>(clock.fit_ns.load()) / 1e9;
  return batch;
}

}  // namespace qx::inference
