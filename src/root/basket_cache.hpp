// BasketCache: the per-file cache of decompressed basket payloads, keyed by
// the basket key's file offset, with a byte budget and least-recently-used
// eviction (a doubly linked recency list threaded through the entries).
//
// Thread safety: one mutex guards the entries and is held only inside get()
// and insert(); reading and decompressing happen outside it. The enabled
// flag is atomic, so a disabled cache is passed without taking the lock. Payloads are
// immutable and reference-counted, so a payload evicted from the cache stays
// valid for the readers that still hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "root/bytes.hpp"

namespace qx::root {

class BasketCache {
 public:
  // Budget of a file's cache at open: 256 MiB of payload bytes.
  static constexpr std::uint64_t kDefaultCapacity = 268435456;

  explicit BasketCache(std::uint64_t capacity_bytes = kDefaultCapacity) : capacity_bytes_(capacity_bytes) {}
  BasketCache(const BasketCache&) = delete;
  BasketCache& operator=(const BasketCache&) = delete;

  // The payload stored for `position`, made the most recent; nullptr on a
  // miss or when the cache is disabled.
  Payload get(std::uint64_t position);
  // Stores `bytes` for `position` (replacing an entry there, evicting the
  // oldest entries to stay within budget) and returns the shared payload. A
  // payload larger than the budget, or any payload while disabled, is
  // returned without being stored.
  Payload insert(std::uint64_t position, Bytes bytes);

  void set_enabled(bool enabled);
  bool enabled() const;
  std::uint64_t used_bytes() const;
  std::uint64_t capacity_bytes() const { return capacity_bytes_; }
  std::size_t size() const;
  bool contains(std::uint64_t position) const;

 private:
  struct Entry {
    Payload payload;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> prev;  // older neighbour
    std::optional<std::uint64_t> next;  // newer neighbour
  };

  void unlink(std::uint64_t position);
  void append_newest(std::uint64_t position);
  void remove(std::uint64_t position);

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::optional<std::uint64_t> oldest_;
  std::optional<std::uint64_t> newest_;
  std::uint64_t used_bytes_ = 0;
  std::uint64_t capacity_bytes_;
  std::atomic<bool> enabled_ = true;
};

}  // namespace qx::root
