// Choosing among repeated minimum searches of one likelihood, and the
// conditional minimum (the parameter of interest held) that every test
// statistic is formed from.
//
// A test statistic is a difference of two minima, so it is only as right as
// the fit that ends furthest from its minimum. A conditional search that does
// not converge is therefore tried again, first from the free fit's best point
// (with the held parameter set), then with bounds handled by the smooth
// change of variables; an attempt is kept only when it beats the best so far
// (see `improves`), and the result's `converged` says whether the kept one
// converged, so callers can warn or drop what still did not.
//
// A likelihood with kinks (piecewise interpolations) or with asymmetric
// polynomial interpolations can have several local minima with the
// parameter of interest held, and which one a search reaches depends on
// where it starts. The binned tests' conditional minima follow the start
// rule of held_fit.hpp: from the free fit's best point, and from the usual
// start only where that search does not land.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/parallel_join.hpp"
#include "inference/likelihood_model.hpp"

namespace qx::inference {

// Whether an attempt (its NLL and convergence) should replace the best one so
// far: a lower NLL always does; a converged attempt also replaces a
// non-converged best whose NLL it matches within the rounding of the NLL
// (slack max(tol, 1e-10 |nll|)), since both then sit at the same minimum. A
// converged attempt at a higher NLL than the best is another, worse minimum
// (a start far from the data's), and is never taken.
inline bool improves(double nll, bool converged, double best_nll, bool best_converged, double tol) {
  if (std::isnan(nll)) return false;
  if (std::isnan(best_nll) || nll < best_nll) return true;
  if (!converged || best_converged) return false;
  const double slack = std::max(tol > 0.0 ? tol : 0.0, 1e-10 * std::fabs(best_nll));
  return nll <= best_nll + slack;
}

// Keeps `attempt` in `best` when it improves on it; the evaluation counts of
// both searches add up either way.
inline void keep_better(OptimizationResult& best, OptimizationResult attempt, double tol) {
  const std::uint64_t iters = best.n_iter + attempt.n_iter;
  const std::uint64_t fev = best.n_fev + attempt.n_fev;
  const std::uint64_t gev = best.n_gev + attempt.n_gev;
  if (improves(attempt.fval, attempt.converged, best.fval, best.converged, tol)) best = std::move(attempt);
  best.n_iter = iters;
  best.n_fev = fev;
  best.n_gev = gev;
}

// Whether `attempt` should replace `best` as the lower of two minima found
// from different starts: it is lower by more than the rounding of the NLL
// (slack max(tol, 1e-12 |nll|)), or as low and converged where `best` is
// not. A non-converged attempt never replaces a converged one, and a tie
// keeps `best`.
inline bool clearly_lower(const OptimizationResult& attempt, const OptimizationResult& best, double tol) {
  if (std::isnan(attempt.fval)) return false;
  if (std::isnan(best.fval)) return true;
  if (!attempt.converged && best.converged) return false;
  const double slack = std::max(tol > 0.0 ? tol : 0.0, 1e-12 * std::fabs(best.fval));
  if (attempt.fval < best.fval - slack) return true;
  return attempt.converged && !best.converged && attempt.fval <= best.fval + slack;
}

// {first(), second()}: side by side on the pool by the collection rule of
// core/parallel_join.hpp (a pool of more than one worker, the caller not
// already inside a parallel section), else in that order on the calling
// thread; in that order too where `side_by_side` is false (one of them
// costs nothing, so a second worker would gain nothing). Each search is
// computed as it would be alone, so the outcome does not depend on the
// worker count.
template <class First, class Second>
auto run_both(First&& first, Second&& second, bool side_by_side = true) {
  using A = decltype(first());
  using B = decltype(second());
  std::optional<A> a;
  std::optional<B> b;
  const auto one = [&] { a.emplace(first()); };
  const auto two = [&] { b.emplace(second()); };
  if (side_by_side && core::collection_runs_in_parallel(2)) {
    core::join_two(one, two);
  } else {
    one();
    two();
  }
  return std::pair<A, B>(std::move(*a), std::move(*b));
}

// `point` with entry `index` set to `value` (empty when `point` is empty or
// too short): the free fit's best point as the start of a fit that holds
// that parameter at `value`.
inline std::vector<double> with_entry(std::span<const double> point, std::size_t index, double value) {
  if (index >= point.size()) return {};
  std::vector<double> out(point.begin(), point.end());
  out[index] = value;
  return out;
}

// The retry rule of a minimum search that a test statistic is formed from
// (a conditional minimum, and both fits of a toy): `search(settings, start)`
// runs one search from `start` under `settings` (config or a variant of
// it). When the search from `init` does not converge: again from
// `free_point` (the free fit's best point, already carrying the held values;
// skipped when empty or equal to `init`), then with smooth bounds from the
// best point so far. Errors of the first search are returned; a retry that
// fails is dropped; a retry is kept only when it improves (`keep_better`).
template <class Search>
CoreResult<OptimizationResult> minimum_with_retries(const OptimizerConfig& config, Search&& search,
                                                    std::span<const double> init,
                                                    std::span<const double> free_point = {}) {
  auto first = search(config, init);
  if (!first || first->converged) return first;
  OptimizationResult best = std::move(*first);
  if (!free_point.empty() && !std::equal(init.begin(), init.end(), free_point.begin(), free_point.end())) {
    if (auto again = search(config, free_point)) keep_better(best, std::move(*again), config.tol);
  }
  if (!best.converged && !config.smooth_bounds) {
    OptimizerConfig smooth = config;
    smooth.smooth_bounds = true;
    const std::vector<double> from = best.parameters;
    if (auto again = search(smooth, std::span<const double>(from))) keep_better(best, std::move(*again), config.tol);
  }
  return best;
}

// The minimum of `fixed` (a model whose held parameters have equal bounds)
// from `start` (its own initial values when empty), under the retry rule of
// minimum_with_retries.
template <LikelihoodModel M>
CoreResult<OptimizationResult> conditional_minimum(const OptimizerConfig& config, const M& fixed,
                                                   std::span<const double> start,
                                                   std::span<const double> free_point = {}) {
  const std::vector<double> init = start.empty() ? fixed.parameter_init() : std::vector<double>(start.begin(), start.end());
  auto search = [&](const OptimizerConfig& settings, std::span<const double> from) {
    return fit_minimum_from(settings, fixed, from);
  };
  return minimum_with_retries(config, search, init, free_point);
}

}  // namespace qx::inference
