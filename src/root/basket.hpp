// Basket reading: a branch's values lie in baskets, key records in the file
// (one per written basket) whose payload, usually compressed, holds the
// entries' bytes. read_basket decodes one, fetch_basket goes through the
// file's BasketCache, and BranchReader fetches all baskets of one branch for
// one read call.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "root/basket_cache.hpp"
#include "root/bytes.hpp"
#include "root/rbuffer.hpp"
#include "root/ttree.hpp"

namespace qx::root {

// The uncompressed payload of the basket whose key starts at `position`.
RootResult<Bytes> read_basket(std::span<const std::uint8_t> file, std::uint64_t position, bool is_large);

// As read_basket, through the cache: a hit is returned, a miss is read and
// inserted. A failed read stores nothing.
RootResult<Payload> fetch_basket(std::span<const std::uint8_t> file, std::uint64_t position, bool is_large,
                                 BasketCache& cache);

// The baskets of one branch, fetched once on first request. The file bytes,
// the branch and the cache are borrowed and must outlive the reader.
class BranchReader {
 public:
  BranchReader(std::span<const std::uint8_t> file, const RootBranch& branch, BasketCache& cache, bool is_large)
      : file_(file), branch_(branch), cache_(cache), is_large_(is_large) {}

  const RootBranch& branch() const { return branch_; }
  // The payloads of the branch's written baskets, in basket order.
  RootResult<const std::vector<Payload>*> baskets();

 private:
  std::span<const std::uint8_t> file_;
  const RootBranch& branch_;
  BasketCache& cache_;
  bool is_large_;
  bool fetched_ = false;
  std::vector<Payload> baskets_;
};

}  // namespace qx::root
