// The interface between core/parallel and the thread-pool module
// (tarvelin-pool.so), which holds the work-stealing scheduler and is opened
// on the first parallel section that needs more than one worker. The program
// and the module may each carry their own C++ runtime, so only C types cross:
// plain functions, pointers and integers. No exception, allocation or
// standard-library object passes in either direction:
// - the callbacks the program hands over catch everything on the program's
//   side and answer "stop", after which the module cancels what is left of
//   the section and returns kPoolStopped;
// - the module catches its own failures and returns a status.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Raised whenever the table below changes; the program refuses a module of
// another version.
inline constexpr std::uint32_t kPoolInterfaceVersion = 1;

// Status of a module call.
enum QxPoolStatus : int {
  kPoolOk = 0,
  kPoolStopped = 1,      // a callback answered "stop"; the section was cancelled
  kPoolOutOfMemory = 2,  // the scheduler could not allocate
  kPoolFailed = 3,       // another failure of the scheduler; see last_error
};

// A callback's answer: 0 to go on, anything else to stop the section.
typedef int (*QxPoolPieceFn)(void* context, std::size_t begin, std::size_t end);

// One deterministic reduction. make returns a fresh accumulator, or null
// to stop; destroy never fails.
struct QxPoolReduceOps {
  void* context;
  void* (*make)(void* context);
  int (*fold)(void* context, void* acc, std::size_t begin, std::size_t end);
  int (*join)(void* context, void* left, const void* right);
  void (*destroy)(void* context, void* acc);
};

struct QxPoolTable {
  std::uint32_t version;  // kPoolInterfaceVersion
  // Builds the pool once, with `workers` workers (the calling thread
  // included; 0: the default size); when that count cannot be had, with the
  // default size. Later calls keep the pool built first.
  int (*build)(unsigned workers);
  // Logical processors the scheduler would use by default (at least 1).
  unsigned (*default_concurrency)();
  // Workers of the built pool (at least 1); 0 before build.
  unsigned (*size)();
  // Calls fn over [0, n) in pieces split in halves while longer than
  // `grain`, with the scheduler's automatic partitioning.
  int (*run_pieces)(std::size_t n, std::size_t grain, void* context, QxPoolPieceFn fn);
  // Folds [0, n) into `root`: split in halves while longer than `grain`,
  // the right half into an accumulator of its own, joined left to right.
  int (*run_deterministic_reduce)(std::size_t n, std::size_t grain, void* root, const QxPoolReduceOps* ops);
  // Text of the last kPoolFailed on the calling thread.
  const char* (*last_error)();
};

// The module's one exported function.
typedef const QxPoolTable* (*QxPoolEntryFn)();
#define QX_POOL_ENTRY_NAME "qx_pool_table"
}
