// Process-wide parallelism: the one work-stealing pool, its size, and the
// parallel loops the engine runs on that pool. The pool is configured once,
// by the program entry, from the command's options.
//
// Determinism: every loop here hands each index to exactly one call and
// stores results by index, so results never depend on the number of workers
// or on the split of the range. Code that draws random numbers seeds one
// stream per index (core/rng/seeds.hpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qx::core {

// Sizes the process-wide pool; call once at the start of a command, before
// any parallel section. With `parity` (the command's parity mode, which the
// binned model carries to its kernels) the worker count becomes 1 and the
// info record "parity mode: Kahan summation, Accelerate disabled, threads=1"
// is logged; otherwise a count of exactly 1 logs the debug record "deterministic mode: Accelerate
// disabled". A positive count builds the pool with exactly that many workers
// (the calling thread included) unless a pool already exists: the first build
// in a process wins and later calls never resize it. 0 leaves the pool to be
// built on first use with the default size, the number of logical processors.
// A count above kMaxThreadsPerProcessor times the logical processors is
// lowered to that bound, with a warning. Never fails.
void configure_thread_pool(std::uint64_t threads, bool parity);

// More workers than this many per logical processor only cost memory and
// start-up time, and an absurd count exhausts the system's threads.
inline constexpr std::uint64_t kMaxThreadsPerProcessor = 4;

// `requested` when it is at most kMaxThreadsPerProcessor times the logical
// processors, else that bound, after a warning naming both.
unsigned clamp_thread_count(std::uint64_t requested);

// The fewest rows of a square matrix from which a pass over it that costs a
// few operations per entry (mirroring a triangle, symmetrising) is split
// over the pool: below it the pool's start (its scheduler module and
// workers, a few milliseconds the first time) and wake-up cost more than the
// pass takes.
inline constexpr std::size_t kMatrixPassOnPoolFrom = 2048;

// Number of workers the pool runs with (or will run with when it is built on
// first use).
unsigned pool_size() noexcept;

// True while the calling thread runs a piece of a parallel section of this
// file. The thread that starts a section takes pieces too, so this tells
// "inside a parallel section" apart from "outside", not a pool thread from
// the main thread; code that would start a nested section asks it first.
bool in_pool_worker() noexcept;

namespace parallel_detail {
using PieceFn = void (*)(void* context, std::size_t begin, std::size_t end);
// Runs fn over [0, n) on the pool in pieces of consecutive indices, each piece
// at least `min_piece` long (one piece when n < 2 * min_piece). An exception
// thrown by fn ends the section and is rethrown here.
void run_pieces(std::size_t n, std::size_t min_piece, void* context, PieceFn fn);

// The operations of one deterministic reduction, type-erased so the pool's
// headers stay out of this one.
struct ReduceOps {
  void* context;
  void* (*make)(void* context);  // a fresh accumulator
  void (*fold)(void* context, void* acc, std::size_t begin, std::size_t end);
  void (*join)(void* context, void* left, const void* right);  // left += right
  void (*destroy)(void* context, void* acc);
};
// Folds [0, n) into `root` (made by ops.make) on the pool.
void run_deterministic_reduce(std::size_t n, std::size_t grain, void* root, const ReduceOps& ops);
// The same reduction on the calling thread, with the pool's grouping: a
// range longer than `grain` is split at begin + (end - begin) / 2, the right
// half folded into a fresh accumulator and joined to the left one. So its
// result equals the pool's bit for bit. Used when the pool has one worker.
void reduce_on_calling_thread(std::size_t n, std::size_t grain, void* root, const ReduceOps& ops);

// For tests: the file the pool's scheduler module is loaded from, in place
// of the usual places. Takes effect only before the first parallel section
// that needs more than one worker.
void use_pool_module_for_testing(const char* path);

// The error of the lowest failing index of one section; indices above it
// need not run, as they cannot change the outcome.
class FirstError {
 public:
  explicit FirstError(std::size_t n) : first_(n) {}
  bool beaten_by_lower(std::size_t i) const noexcept { return first_.load(std::memory_order_relaxed) < i; }
  void record(std::size_t i, CoreError e);
  std::optional<CoreError> take() { return std::move(error_); }

 private:
  std::atomic<std::size_t> first_;
  std::mutex mu_;  // taken only on failures
  std::optional<CoreError> error_;
};
}  // namespace parallel_detail

// Calls fn(begin, end) for pieces of consecutive indices covering [0, n),
// each piece at least `min_piece` long (one piece when n < 2 * min_piece),
// each piece on one worker. Use it where a task owns per-piece state (a tape,
// scratch buffers) that it reuses across its indices.
template <class Fn>
void parallel_for_pieces(std::size_t n, std::size_t min_piece, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  parallel_detail::run_pieces(n, min_piece, const_cast<void*>(static_cast<const void*>(&fn)),
                              [](void* c, std::size_t b, std::size_t e) { (*static_cast<F*>(c))(b, e); });
}

// A reduction over [0, n) whose grouping depends only on n and `grain`: the
// range is halved until a piece holds at most `grain` indices; each piece is
// folded in index order into a fresh accumulator (make()), by fold(acc,
// begin, end); two neighbouring pieces are joined left to right by
// join(left, right). So the result repeats bit for bit from run to run and
// for any number of workers (it may differ in the last bits from one
// sequential fold). Runs on the calling thread when n <= grain.
template <class Make, class Fold, class Join>
auto parallel_deterministic_reduce(std::size_t n, std::size_t grain, Make&& make, Fold&& fold, Join&& join) {
  using T = std::remove_cvref_t<decltype(make())>;
  struct Context {
    Make& make;
    Fold& fold;
    Join& join;
  } context{make, fold, join};
  parallel_detail::ReduceOps ops{
      &context,
      [](void* c) -> void* { return new T(static_cast<Context*>(c)->make()); },
      [](void* c, void* acc, std::size_t b, std::size_t e) {
        static_cast<Context*>(c)->fold(*static_cast<T*>(acc), b, e);
      },
      [](void* c, void* left, const void* right) {
        static_cast<Context*>(c)->join(*static_cast<T*>(left), *static_cast<const T*>(right));
      },
      [](void*, void* acc) { delete static_cast<T*>(acc); },
  };
  T root = make();
  parallel_detail::run_deterministic_reduce(n, grain, &root, ops);
  return root;
}

// Calls fn(i) once for every i in [0, n) on the pool.
template <class Fn>
void parallel_for(std::size_t n, Fn&& fn) {
  parallel_for_pieces(n, 1, [&fn](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) fn(i);
  });
}

// Returns {fn(0), ..., fn(n - 1)}, computed on the pool, in index order.
template <class T, class Fn>
std::vector<T> parallel_map(std::size_t n, Fn&& fn) {
  std::vector<std::optional<T>> slots(n);
  parallel_for(n, [&](std::size_t i) { slots[i].emplace(fn(i)); });
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Calls fn(i) -> CoreResult<void> for every i in [0, n) on the pool; returns
// the error of the lowest failing index, the same for any worker count.
template <class Fn>
CoreResult<void> try_parallel_for(std::size_t n, Fn&& fn) {
  parallel_detail::FirstError first(n);
  parallel_for(n, [&](std::size_t i) {
    if (first.beaten_by_lower(i)) return;
    CoreResult<void> r = fn(i);
    if (!r) first.record(i, std::move(r.error()));
  });
  if (auto e = first.take()) return fail(std::move(*e));
  return {};
}

// Returns {*fn(0), ..., *fn(n - 1)} when every call succeeds, else the error
// of the lowest failing index.
template <class T, class Fn>
CoreResult<std::vector<T>> try_parallel_map(std::size_t n, Fn&& fn) {
  parallel_detail::FirstError first(n);
  std::vector<std::optional<T>> slots(n);
  parallel_for(n, [&](std::size_t i) {
    if (first.beaten_by_lower(i)) return;
    CoreResult<T> r = fn(i);
    if (r) {
      slots[i].emplace(std::move(*r));
    } else {
      first.record(i, std::move(r.error()));
    }
  });
  if (auto e = first.take()) return fail(std::move(*e));
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace qx::core
