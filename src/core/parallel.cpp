// The process-wide pool. Its scheduler (oneTBB: one task arena under a
// global_control, see pool_module/) lives in a module of its own,
// tarvelin-pool.so, opened the first time a parallel section needs more
// than one worker, so that a command that never runs one (and every command
// run with one thread) starts without loading the scheduler and the C++
// runtime it brings. Only C types cross into the module: the callbacks
// below catch every exception on this side, keep the first, ask the module
// to stop the section, and the exception is rethrown here after the call.
//
// With one worker (the count asked for is 1, or the module cannot be
// loaded) every section runs on the calling thread with the same grouping
// as on the pool, so results do not depend on which way a section ran.
#include "core/parallel.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/pool_module/pool_interface.hpp"
#include "core/shared_library.hpp"

namespace qx::core {

namespace {

constexpr const char* kTarget = "qx_cli::parallel";
constexpr const char* kModuleFile = "tarvelin-pool.so";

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

// The worker count the first configure_thread_pool asked for (0: none
// asked). The pool itself is built on first parallel use: starting the
// scheduler costs a command that never runs a parallel section more than
// its whole computation.
std::atomic<unsigned> g_requested{0};

std::mutex g_mu;                                  // guards the loading of the module and the building of the pool
std::atomic<const QxPoolTable*> g_pool{nullptr};  // set once the pool is built
std::atomic<bool> g_module_tried{false};          // set once loading was tried
const QxPoolTable* g_module = nullptr;            // the loaded module (set under g_mu, before g_module_tried)
std::string* g_module_override = nullptr;         // a test's module path (under g_mu)

std::string executable_dir() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t len = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (len <= 0) return {};
  std::string path(buf.data(), static_cast<std::size_t>(len));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Where the module is looked for, in order: beside the executable (where the
// build puts it), then in the build tree this program was built in (test
// and benchmark programs live elsewhere in it).
std::vector<std::string> module_candidates() {
  if (g_module_override != nullptr) return {*g_module_override};
  std::vector<std::string> out;
  if (std::string dir = executable_dir(); !dir.empty()) out.push_back(dir + "/" + kModuleFile);
#ifdef TARVELIN_POOL_MODULE_BUILD_PATH
  out.emplace_back(TARVELIN_POOL_MODULE_BUILD_PATH);
#endif
  return out;
}

// The module's table; null, after one warning, when no candidate loads.
// Caller holds g_mu.
const QxPoolTable* load_module_locked() {
  if (g_module_tried.load(std::memory_order_relaxed)) return g_module;
  // Only places that hold a file are tried; when none does, the first place
  // is, so the warning carries the loader's own reason.
  const std::vector<std::string> candidates = module_candidates();
  std::vector<std::string> tries;
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), F_OK) == 0) tries.push_back(path);
  }
  if (tries.empty() && !candidates.empty()) tries.push_back(candidates.front());
  std::string failure;
  for (const std::string& path : tries) {
    auto library = std::make_unique<LibraryBinder>(path);
    QxPoolEntryFn entry = nullptr;
    library->bind(entry, QX_POOL_ENTRY_NAME);
    std::string problem;
    if (library->error()) {
      problem = *library->error();
    } else if (const QxPoolTable* table = entry(); table->version != kPoolInterfaceVersion) {
      problem = path + " has interface version " + std::to_string(table->version) + ", expected " +
                std::to_string(kPoolInterfaceVersion);
    } else {
      g_module = table;
      // The module stays loaded for the life of the process.
      library.release();
      break;
    }
    if (failure.empty()) failure = problem;
  }
  if (g_module == nullptr) {
    if (failure.empty()) failure = "cannot load " + std::string(kModuleFile) + ": no place to look for it";
    log::warn(kTarget, failure + "; parallel sections run on the calling thread");
  }
  g_module_tried.store(true, std::memory_order_release);
  return g_module;
}

const QxPoolTable* load_module() {
  std::lock_guard<std::mutex> lock(g_mu);
  return load_module_locked();
}

[[noreturn]] void throw_status(int status, const QxPoolTable* table) {
  if (status == kPoolOutOfMemory) throw std::bad_alloc();
  throw std::runtime_error(std::string("thread pool: ") + table->last_error());
}

// The pool a section runs on, built on first use with the configured count;
// null when sections run on the calling thread.
const QxPoolTable* section_pool() {
  if (const QxPoolTable* p = g_pool.load(std::memory_order_acquire)) return p;
  // One worker asked for: the scheduler is never needed (the first count
  // asked for wins, so this cannot change later).
  if (g_requested.load(std::memory_order_relaxed) == 1) return nullptr;
  if (g_module_tried.load(std::memory_order_acquire) && g_module == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  if (const QxPoolTable* p = g_pool.load(std::memory_order_relaxed)) return p;
  const unsigned workers = g_requested.load(std::memory_order_relaxed);
  if (workers == 1) return nullptr;
  const QxPoolTable* table = load_module_locked();
  if (table == nullptr) return nullptr;
  if (const int status = table->build(workers); status != kPoolOk) throw_status(status, table);
  g_pool.store(table, std::memory_order_release);
  return table;
}

unsigned default_size() {
  const QxPoolTable* table = load_module();
  return table != nullptr ? table->default_concurrency() : 1u;
}

// The first exception raised by a callback of one section.
class SectionFailure {
 public:
  bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
  void keep_current() noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (!error_) error_ = std::current_exception();
    failed_.store(true, std::memory_order_relaxed);
  }
  // Rethrows the kept exception, else turns a failure of the module into
  // an exception.
  void finish(int status, const QxPoolTable* table) {
    if (error_) std::rethrow_exception(error_);
    if (status == kPoolOutOfMemory || status == kPoolFailed) throw_status(status, table);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  std::exception_ptr error_;
};

struct PieceCall {
  void* context;
  parallel_detail::PieceFn fn;
  SectionFailure* failure;
};

int piece_trampoline(void* c, std::size_t begin, std::size_t end) noexcept {
  auto* call = static_cast<PieceCall*>(c);
  if (call->failure->failed()) return 1;
  try {
    SectionMark mark;
    call->fn(call->context, begin, end);
    return 0;
  } catch (...) {
    call->failure->keep_current();
    return 1;
  }
}

struct ReduceCall {
  const parallel_detail::ReduceOps* ops;
  SectionFailure* failure;
};

void* make_trampoline(void* c) noexcept {
  auto* call = static_cast<ReduceCall*>(c);
  try {
    return call->ops->make(call->ops->context);
  } catch (...) {
    call->failure->keep_current();
    return nullptr;
  }
}

int fold_trampoline(void* c, void* acc, std::size_t begin, std::size_t end) noexcept {
  auto* call = static_cast<ReduceCall*>(c);
  if (call->failure->failed()) return 1;
  try {
    SectionMark mark;
    call->ops->fold(call->ops->context, acc, begin, end);
    return 0;
  } catch (...) {
    call->failure->keep_current();
    return 1;
  }
}

int join_trampoline(void* c, void* left, const void* right) noexcept {
  auto* call = static_cast<ReduceCall*>(c);
  try {
    call->ops->join(call->ops->context, left, right);
    return 0;
  } catch (...) {
    call->failure->keep_current();
    return 1;
  }
}

void destroy_trampoline(void* c, void* acc) noexcept {
  auto* call = static_cast<ReduceCall*>(c);
  try {
    call->ops->destroy(call->ops->context, acc);
  } catch (...) {
    call->failure->keep_current();
  }
}

// Folds [begin, end) into acc with the pool's grouping (see
// reduce_on_calling_thread).
void fold_grouped(const parallel_detail::ReduceOps& ops, void* acc, std::size_t begin, std::size_t end,
                  std::size_t grain) {
  if (end - begin <= grain) {
    ops.fold(ops.context, acc, begin, end);
    return;
  }
  const std::size_t middle = begin + (end - begin) / 2;
  auto destroy = [&ops](void* p) { ops.destroy(ops.context, p); };
  std::unique_ptr<void, decltype(destroy)> right(ops.make(ops.context), destroy);
  fold_grouped(ops, acc, begin, middle, grain);
  fold_grouped(ops, right.get(), middle, end, grain);
  ops.join(ops.context, acc, right.get());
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
  if (const QxPoolTable* p = g_pool.load(std::memory_order_acquire)) return std::max(1u, p->size());
  if (const unsigned requested = g_requested.load(std::memory_order_relaxed); requested > 0) {
    // Without the module every section runs on the calling thread.
    if (requested > 1 && g_module_tried.load(std::memory_order_acquire) && g_module == nullptr) return 1;
    return requested;
  }
  try {
    return default_size();
  } catch (...) {
    return 1;
  }
}

bool in_pool_worker() noexcept { return t_in_section; }

namespace parallel_detail {

void run_pieces(std::size_t n, std::size_t min_piece, void* context, PieceFn fn) {
  if (n == 0) return;
  min_piece = std::max<std::size_t>(min_piece, 1);
  // A range is split only while longer than the grain, into halves, so with
  // grain 2m - 1 every piece keeps at least m indices.
  std::size_t grain = min_piece > (SIZE_MAX / 2) ? SIZE_MAX : 2 * min_piece - 1;
  const QxPoolTable* pool = n <= grain ? nullptr : section_pool();
  if (pool == nullptr) {
    SectionMark mark;
    fn(context, 0, n);
    return;
  }
  SectionFailure failure;
  PieceCall call{context, fn, &failure};
  const int status = pool->run_pieces(n, grain, &call, &piece_trampoline);
  failure.finish(status, pool);
}

void reduce_on_calling_thread(std::size_t n, std::size_t grain, void* root, const ReduceOps& ops) {
  if (n == 0) return;
  SectionMark mark;
  fold_grouped(ops, root, 0, n, std::max<std::size_t>(grain, 1));
}

void run_deterministic_reduce(std::size_t n, std::size_t grain, void* root, const ReduceOps& ops) {
  if (n == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  const QxPoolTable* pool = n <= grain ? nullptr : section_pool();
  if (pool == nullptr) {
    reduce_on_calling_thread(n, grain, root, ops);
    return;
  }
  SectionFailure failure;
  ReduceCall call{&ops, &failure};
  const QxPoolReduceOps module_ops{&call, &make_trampoline, &fold_trampoline, &join_trampoline, &destroy_trampoline};
  const int status = pool->run_deterministic_reduce(n, grain, root, &module_ops);
  failure.finish(status, pool);
}

void use_pool_module_for_testing(const char* path) {
  std::lock_guard<std::mutex> lock(g_mu);
  delete g_module_override;
  g_module_override = new std::string(path);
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
