// Lookup, insert, eviction and the recency list of BasketCache.
#include "root/basket_cache.hpp"

#include <memory>

namespace qx::root {

// Joins the two neighbours and leaves the entry in the map. A missing neighbour means the entry
// was at that end, so the end marker moves instead.
void BasketCache::unlink(std::uint64_t position) {
  auto it = entries_.find(position);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (e.prev) {
    entries_[*e.prev].next = e.next;
  } else {
    oldest_ = e.next;
  }
  if (e.next) {
    entries_[*e.next].prev = e.prev;
  } else {
    newest_ = e.prev;
  }
  e.prev.reset();
  e.next.reset();
}

// The entry must be unlinked or new, since its old links are overwritten here.
void BasketCache::append_newest(std::uint64_t position) {
  Entry& e = entries_[position];
  e.prev = newest_;
  e.next.reset();
  if (newest_) entries_[*newest_].next = position;
  newest_ = position;
  if (!oldest_) oldest_ = position;
}

// Like the two helpers above, expects the caller to hold the mutex, which is not recursive.
void BasketCache::remove(std::uint64_t position) {
  auto it = entries_.find(position);
  if (it == entries_.end()) return;
  unlink(position);
  std::uint64_t size = it->second.size;
  used_bytes_ = used_bytes_ >= size ? used_bytes_ - size : 0;
  entries_.erase(it);
}

Payload BasketCache::get(std::uint64_t position) {
  if (!enabled_.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard lock(mutex_);
  // Checked again because the cache may have been disabled while this thread waited for the lock.
  if (!enabled_) return nullptr;
  auto it = entries_.find(position);
  if (it == entries_.end()) return nullptr;
  if (newest_ != position) {
    unlink(position);
    append_newest(position);
  }
  return it->second.payload;
}

Payload BasketCache::insert(std::uint64_t position, Bytes bytes) {
  std::uint64_t n = bytes.size();
  auto payload = std::make_shared<const Bytes>(std::move(bytes));
  if (!enabled_.load(std::memory_order_relaxed) || n > capacity_bytes_) return payload;
  std::lock_guard lock(mutex_);
  if (!enabled_) return payload;
  // Dropping the old entry first keeps its bytes from counting against the budget.
  remove(position);
  // With a capacity of 100, 90 used and 30 arriving, the oldest entries go until at most 70
  // remain.
  while (capacity_bytes_ < used_bytes_ + n && oldest_) {
    if (!entries_.contains(*oldest_)) break;
    remove(*oldest_);
  }
  Entry& e = entries_[position];
  e.payload = payload;
  e.size = n;
  append_newest(position);
  used_bytes_ += n;
  return payload;
}

void BasketCache::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  // Disabling keeps the stored entries and their byte count, so they can be hit again once
  // enabled.
  enabled_ = enabled;
}

bool BasketCache::enabled() const { return enabled_; }

std::uint64_t BasketCache::used_bytes() const {
  std::lock_guard lock(mutex_);
  return used_bytes_;
}

std::size_t BasketCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool BasketCache::contains(std::uint64_t position) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(position);
}

}  // namespace qx::root
