#include "core/parallel.hpp"

#include <atomic>
#include <thread>

#include "core/log.hpp"

namespace qx::core {

namespace {
std::atomic<bool> g_parity{false};
std::atomic<unsigned> g_pool_size{0};
}  // namespace

bool parity_mode() noexcept { return g_parity.load(std::memory_order_relaxed); }

void configure_thread_pool(unsigned threads, bool parity) {
  if (parity) {
    threads = 1;
    g_parity.store(true);
    log::info("qx_cli::parallel", "parity mode: Kahan summation, Accelerate disabled, threads=1");
  }
  if (threads > 0) {
    unsigned expected = 0;
    g_pool_size.compare_exchange_strong(expected, threads);
  }
}

unsigned pool_size() noexcept {
  unsigned n = g_pool_size.load();
  if (n > 0) return n;
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

}  // namespace qx::core
