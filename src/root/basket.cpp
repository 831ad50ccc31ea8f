// read_basket, fetch_basket and BranchReader::baskets.
#include "root/basket.hpp"

#include <algorithm>
#include <cstring>

#include "core/try.hpp"
#include "root/decompress.hpp"
#include "root/key.hpp"

namespace qx::root {

RootResult<Bytes> read_basket(std::span<const std::uint8_t> file, std::uint64_t p, bool is_large) {
  const std::uint64_t len = file.size();
  // Rejecting a start at or past the end first keeps the subtraction len - p below from wrapping
  // around.
  if (p >= len) return fail(RootError::buffer_underflow(p, 1, 0));
  RBuffer b(file, p);
  QX_TRY_ASSIGN(key, read_key_numbers(b, is_large));
  // Compared by subtraction because p + n_bytes could overflow. In a 1000-byte file, a key at 900
  // may claim at most 100 bytes.
  if (key.n_bytes > len - p) return fail(RootError::buffer_underflow(p, key.n_bytes, len - p));
  // A key longer than its whole record would make the payload length below wrap around.
  if (key.key_len > key.n_bytes) {
    return fail(RootError::deserialization("basket key at " + std::to_string(p) + " has fKeylen " +
                                           std::to_string(key.key_len) + " > fNbytes " + std::to_string(key.n_bytes)));
  }
  auto stored = file.subspan(p + key.key_len, key.n_bytes - key.key_len);
  // Equal stored and object sizes mean the payload was written uncompressed, so it is copied as it
  // is.
  if (stored.size() == key.obj_len) {
    Bytes out(stored.size());
    if (!stored.empty()) std::memcpy(out.data(), stored.data(), stored.size());
    return out;
  }
  return decompress_payload(stored, key.obj_len);
}

RootResult<Payload> fetch_basket(std::span<const std::uint8_t> file, std::uint64_t position, bool is_large,
                                 BasketCache& cache) {
  if (Payload hit = cache.get(position)) return hit;
  // No lock is held here, so two threads that miss together both decode the basket.
  QX_TRY_ASSIGN(bytes, read_basket(file, position, is_large));
  return cache.insert(position, std::move(bytes));
}

RootResult<const std::vector<Payload>*> BranchReader::baskets() {
  if (fetched_) return &baskets_;
  const std::int64_t n = branch_.write_basket;
  // The sign is tested before the cast, which would turn -1 into a huge count.
  if (n < 0 || static_cast<std::uint64_t>(n) > branch_.basket_seek.size()) {
    return fail(RootError::deserialization("branch '" + branch_.name + "' lists " +
                                           std::to_string(branch_.basket_seek.size()) +
                                           " basket positions for fWriteBasket=" + std::to_string(n)));
  }
  // Filled locally so that a failed basket leaves the reader unfetched, and a later call tries
  // again.
  std::vector<Payload> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    QX_TRY_ASSIGN(p, fetch_basket(file_, static_cast<std::uint64_t>(branch_.basket_seek[i]), is_large_, cache_));
    out.push_back(std::move(p));
  }
  baskets_ = std::move(out);
  fetched_ = true;
  return &baskets_;
}

}  // namespace qx::root
