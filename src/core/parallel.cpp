// The process-wide pool on oneTBB: one task arena with the configured number
// of slots, under a global_control that caps all parallelism of the process at
// the same number. Built once, by configure_thread_pool or on first use, and
// kept for the life of the process (deliberately never destroyed, so no
// worker outlives the objects it uses at exit). configure_thread_pool only
// records the size; the pool is built when a parallel section first runs.
#include "core/parallel.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "core/log.hpp"

namespace qx::core {

namespace {

constexpr const char* kTarget = "qx_cli::parallel";

struct Pool {
  explicit Pool(unsigned workers)
      : control(workers > 0
                    ? std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, workers)
                    : nullptr),
        arena(workers > 0 ? static_cast<int>(workers) : tbb::task_arena::automatic) {
    arena.initialize();
  }
  std::unique_ptr<tbb::global_control> control;
  tbb::task_arena arena;
};

thread_local bool t_in_section = false;

// Marks the current thread as running a piece for the length of one piece;
// restores the earlier state so nested pieces on one thread unwind cleanly.
class SectionMark {
 public:
  SectionMark() : previous_(t_in_section) { t_in_section = true; }
  ~SectionMark() { t_in_section = previous_; }
  SectionMark(const SectionMark&) = delete;
  SectionMark& operator=(const SectionMark&) = delete;

 private:
  bool previous_;
};
std::atomic<Pool*> g_pool{nullptr};
std::mutex g_pool_mu;
// The worker count the first configure_thread_pool asked for (0: none
// asked). The pool itself is built on first parallel use: starting the
// scheduler costs a command that never runs a parallel section more than
// its whole computation.
std::atomic<unsigned> g_requested{0};

unsigned default_size() noexcept {
  int n = tbb::info::default_concurrency();
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// The pool, built on first use with the configured count unless one
// exists. A configured count that cannot be had (no threads available)
// gives way to the default size.
Pool& build_once() {
  if (Pool* p = g_pool.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::mutex> lock(g_pool_mu);
  Pool* p = g_pool.load(std::memory_order_relaxed);
  if (p == nullptr) {
    const unsigned workers = g_requested.load(std::memory_order_relaxed);
    try {
      p = new Pool(workers);
    } catch (...) {
      if (workers == 0) throw;
      p = new Pool(0);
    }
    g_pool.store(p, std::memory_order_release);
  }
  return *p;
}

}  // namespace

unsigned clamp_thread_count(std::uint64_t requested) {
  // Within the bound for any machine: no need to ask the scheduler, whose
  // first question about the hardware costs more than a small command.
  if (requested <= kMaxThreadsPerProcessor) return static_cast<unsigned>(requested);
  const std::uint64_t hardware = default_size();
  const std::uint64_t cap = kMaxThreadsPerProcessor * hardware;
  if (requested <= cap) return static_cast<unsigned>(requested);
  log::warn(kTarget, "requested " + std::to_string(requested) + " threads; using " + std::to_string(cap) + " (" +
                         std::to_string(kMaxThreadsPerProcessor) + " x the " + std::to_string(hardware) +
                         " logical processors)");
  return static_cast<unsigned>(cap);
}

void configure_thread_pool(std::uint64_t threads, bool parity) {
  const unsigned effective = parity ? 1u : clamp_thread_count(threads);
  if (effective > 0) {
    // The first count asked for wins; the pool is built with it when a
    // parallel section first needs it.
    unsigned none = 0;
    g_requested.compare_exchange_strong(none, effective, std::memory_order_relaxed);
  }
  if (parity) {
    log::info(kTarget, "parity mode: Kahan summation, Accelerate disabled, threads=1");
  } else if (threads == 1) {
    log::debug(kTarget, "deterministic mode: Accelerate disabled");
  }
}

unsigned pool_size() noexcept {
  if (Pool* p = g_pool.load(std::memory_order_acquire)) {
    return static_cast<unsigned>(std::max(1, p->arena.max_concurrency()));
  }
  if (const unsigned requested = g_requested.load(std::memory_order_relaxed); requested > 0) return requested;
  return default_size();
}

bool in_pool_worker() noexcept { return t_in_section; }

namespace parallel_detail {

void run_pieces(std::size_t n, std::size_t min_piece, void* context, PieceFn fn) {
  if (n == 0) return;
  min_piece = std::max<std::size_t>(min_piece, 1);
  // A range is split only while longer than the grain, into halves, so with
  // grain 2m - 1 every piece keeps at least m indices.
  std::size_t grain = min_piece > (SIZE_MAX / 2) ? SIZE_MAX : 2 * min_piece - 1;
  if (n <= grain) {
    SectionMark mark;
    fn(context, 0, n);
    return;
  }
  Pool& pool = build_once();
  pool.arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, grain),
        [&](const tbb::blocked_range<std::size_t>& r) {
          SectionMark mark;
          fn(context, r.begin(), r.end());
        },
        tbb::auto_partitioner());
  });
}

namespace {

// The body of tbb::parallel_deterministic_reduce: the root body folds into
// the caller's accumulator, split bodies into their own.
class ReduceBody {
 public:
  ReduceBody(const ReduceOps& ops, void* root) : ops_(&ops), acc_(root), owned_(false) {}
  ReduceBody(ReduceBody& other, tbb::split) : ops_(other.ops_), acc_(ops_->make(ops_->context)), owned_(true) {}
  ~ReduceBody() {
    if (owned_) ops_->destroy(ops_->context, acc_);
  }
  ReduceBody(const ReduceBody&) = delete;
  ReduceBody& operator=(const ReduceBody&) = delete;

  void operator()(const tbb::blocked_range<std::size_t>& r) {
    SectionMark mark;
    ops_->fold(ops_->context, acc_, r.begin(), r.end());
  }
  void join(ReduceBody& right) { ops_->join(ops_->context, acc_, right.acc_); }

 private:
  const ReduceOps* ops_;
  void* acc_;
  bool owned_;
};

}  // namespace

void run_deterministic_reduce(std::size_t n, std::size_t grain, void* root, const ReduceOps& ops) {
  if (n == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  if (n <= grain) {
    SectionMark mark;
    ops.fold(ops.context, root, 0, n);
    return;
  }
  Pool& pool = build_once();
  ReduceBody body(ops, root);
  pool.arena.execute([&] {
    tbb::parallel_deterministic_reduce(tbb::blocked_range<std::size_t>(0, n, grain), body, tbb::simple_partitioner());
  });
}

void FirstError::record(std::size_t i, CoreError e) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!error_ || i < first_.load(std::memory_order_relaxed)) {
    error_ = std::move(e);
    first_.store(i, std::memory_order_relaxed);
  }
}

}  // namespace parallel_detail

}  // namespace qx::core
