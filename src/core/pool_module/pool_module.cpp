// The thread-pool module: the process-wide oneTBB pool behind the C table of
// pool_interface.hpp. One task arena with the configured number of slots,
// under a global_control that caps all parallelism of the process at the
// same number; built once and kept for the life of the process (never
// destroyed, so no worker outlives the objects it uses at exit).
//
// Every exception of the scheduler stays in here and leaves as a status;
// the callbacks never throw (see pool_interface.hpp).
#include "core/pool_module/pool_interface.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace {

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

std::atomic<Pool*> g_pool{nullptr};
std::mutex g_pool_mu;

thread_local char t_error[256];

void keep_error(const char* text) {
  std::strncpy(t_error, text, sizeof t_error - 1);
  t_error[sizeof t_error - 1] = '\0';
}

// Runs `body` and turns any exception into a status.
template <class Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kPoolOutOfMemory;
  } catch (const std::exception& e) {
    keep_error(e.what());
    return kPoolFailed;
  } catch (...) {
    keep_error("unknown failure in the thread pool");
    return kPoolFailed;
  }
}

int build(unsigned workers) {
  return guarded([&] {
    if (g_pool.load(std::memory_order_acquire) != nullptr) return static_cast<int>(kPoolOk);
    std::lock_guard<std::mutex> lock(g_pool_mu);
    if (g_pool.load(std::memory_order_relaxed) != nullptr) return static_cast<int>(kPoolOk);
    Pool* p = nullptr;
    try {
      p = new Pool(workers);
    } catch (...) {
      // A count that cannot be had gives way to the default size.
      if (workers == 0) throw;
      p = new Pool(0);
    }
    g_pool.store(p, std::memory_order_release);
    return static_cast<int>(kPoolOk);
  });
}

unsigned default_concurrency() {
  int n = 0;
  guarded([&] {
    n = tbb::info::default_concurrency();
    return static_cast<int>(kPoolOk);
  });
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned size() {
  Pool* p = g_pool.load(std::memory_order_acquire);
  return p == nullptr ? 0u : static_cast<unsigned>(std::max(1, p->arena.max_concurrency()));
}

Pool* built_pool() {
  Pool* p = g_pool.load(std::memory_order_acquire);
  if (p == nullptr) throw std::logic_error("thread pool used before it was built");
  return p;
}

int run_pieces(std::size_t n, std::size_t grain, void* context, QxPoolPieceFn fn) {
  return guarded([&] {
    Pool* pool = built_pool();
    tbb::task_group_context group;
    pool->arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, n, grain),
          [&](const tbb::blocked_range<std::size_t>& r) {
            if (fn(context, r.begin(), r.end()) != 0) group.cancel_group_execution();
          },
          tbb::auto_partitioner(), group);
    });
    return static_cast<int>(group.is_group_execution_cancelled() ? kPoolStopped : kPoolOk);
  });
}

// The body of tbb::parallel_deterministic_reduce: the root body folds into
// the caller's accumulator, split bodies into their own. After a callback
// asked to stop, the rest of the work is skipped and the group cancelled.
class ReduceBody {
 public:
  ReduceBody(const QxPoolReduceOps& ops, void* root, tbb::task_group_context& group)
      : ops_(&ops), group_(&group), acc_(root), owned_(false) {}
  ReduceBody(ReduceBody& other, tbb::split)
      : ops_(other.ops_), group_(other.group_), acc_(ops_->make(ops_->context)), owned_(true) {
    if (acc_ == nullptr) group_->cancel_group_execution();
  }
  ~ReduceBody() {
    if (owned_ && acc_ != nullptr) ops_->destroy(ops_->context, acc_);
  }
  ReduceBody(const ReduceBody&) = delete;
  ReduceBody& operator=(const ReduceBody&) = delete;

  void operator()(const tbb::blocked_range<std::size_t>& r) {
    if (acc_ == nullptr || group_->is_group_execution_cancelled()) return;
    if (ops_->fold(ops_->context, acc_, r.begin(), r.end()) != 0) group_->cancel_group_execution();
  }
  void join(ReduceBody& right) {
    if (acc_ == nullptr || right.acc_ == nullptr || group_->is_group_execution_cancelled()) return;
    if (ops_->join(ops_->context, acc_, right.acc_) != 0) group_->cancel_group_execution();
  }

 private:
  const QxPoolReduceOps* ops_;
  tbb::task_group_context* group_;
  void* acc_;
  bool owned_;
};

int run_deterministic_reduce(std::size_t n, std::size_t grain, void* root, const QxPoolReduceOps* ops) {
  return guarded([&] {
    Pool* pool = built_pool();
    tbb::task_group_context group;
    ReduceBody body(*ops, root, group);
    pool->arena.execute([&] {
      tbb::parallel_deterministic_reduce(tbb::blocked_range<std::size_t>(0, n, grain), body, tbb::simple_partitioner(),
                                         group);
    });
    return static_cast<int>(group.is_group_execution_cancelled() ? kPoolStopped : kPoolOk);
  });
}

const char* last_error() { return t_error; }

constexpr QxPoolTable kTable{
    kPoolInterfaceVersion, build, default_concurrency, size, run_pieces, run_deterministic_reduce, last_error,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QxPoolTable* qx_pool_table() { return &kTable; }
