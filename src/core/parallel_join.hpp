// Fork-join and collection helpers on the process pool (core/parallel.hpp).
//
// join_two runs two jobs as a pair: the first on the current worker (a pool
// worker when the caller is outside the pool, the caller waiting), the second
// offered to the other workers and run by the same worker afterwards when none
// took it. Nested use from inside a pool worker is safe.
//
// try_collect applies the collection rule of the engine's studies: the items
// run in parallel only when there are at least two of them, the caller is not
// itself a pool worker and the pool has more than one worker; otherwise in
// order on the calling thread ("a pool worker" is in_pool_worker() of
// core/parallel.hpp: the caller runs a piece of a parallel section). Either
// way every item runs, results come back by index, and the error reported is
// that of the first failing item in input order, so the outcome never depends
// on the number of workers.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/parallel.hpp"

namespace qx::core {

// Runs first() and second() as a fork-join pair; returns when both are done.
// An exception of either is rethrown here.
template <class A, class B>
void join_two(A&& first, B&& second) {
  parallel_for(2, [&](std::size_t i) {
    if (i == 0) {
      first();
    } else {
      second();
    }
  });
}

// Whether a collection of `n` items runs in parallel by the rule above.
bool collection_runs_in_parallel(std::size_t n) noexcept;

// Calls fn(i) -> CoreResult<T> for every i in [0, n) by the collection rule
// and returns every outcome, by index. The outcome slots are allocated here,
// before any item runs (an allocation failure propagates as std::bad_alloc
// or std::length_error).
template <class T, class Fn>
std::vector<CoreResult<T>> collect_outcomes(std::size_t n, Fn&& fn) {
  std::vector<std::optional<CoreResult<T>>> slots(n);
  if (collection_runs_in_parallel(n)) {
    parallel_for(n, [&](std::size_t i) { slots[i].emplace(fn(i)); });
  } else {
    for (std::size_t i = 0; i < n; ++i) slots[i].emplace(fn(i));
  }
  std::vector<CoreResult<T>> out;
  out.reserve(n);
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

// {*fn(0), ..., *fn(n - 1)} by collect_outcomes, or the error of the lowest
// failing index.
template <class T, class Fn>
CoreResult<std::vector<T>> try_collect(std::size_t n, Fn&& fn) {
  std::vector<CoreResult<T>> outcomes = collect_outcomes<T>(n, std::forward<Fn>(fn));
  std::vector<T> out;
  out.reserve(n);
  for (auto& r : outcomes) {
    if (!r) return fail(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace qx::core
