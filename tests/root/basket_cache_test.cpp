// The basket cache's budget, recency order and replacement.
#include "root/basket_cache.hpp"

#include <gtest/gtest.h>

namespace qx::root {
namespace {

// Fills small caches with payloads of known size, then checks which keys survive and how many
// bytes are counted.
Bytes of_size(std::size_t n) { return Bytes(n, 1); }

TEST(BasketCache, EvictsLeastRecentlyUsed) {
  BasketCache cache(100);
  cache.insert(1, of_size(60));
  cache.insert(2, of_size(30));
  // 60 + 30 + 50 exceeds 100, so key 1, the oldest, goes and 80 remain.
  cache.insert(3, of_size(50));
  EXPECT_FALSE(cache.contains(1));
  EXPECT_TRUE(cache.contains(2));
  EXPECT_TRUE(cache.contains(3));
  EXPECT_EQ(cache.used_bytes(), 80u);
  ASSERT_NE(cache.get(2), nullptr);  // 2 becomes the newest
  // 80 + 40 is again too much; the get above left 3 as the oldest, so 30 + 40 = 70 stay.
  cache.insert(4, of_size(40));
  EXPECT_TRUE(cache.contains(2));
  EXPECT_FALSE(cache.contains(3));
  EXPECT_TRUE(cache.contains(4));
  EXPECT_EQ(cache.used_bytes(), 70u);
}

TEST(BasketCache, BudgetEdgesAndReplacement) {
  BasketCache cache(100);
  cache.insert(1, of_size(10));
  auto whole = cache.insert(2, of_size(100));
  EXPECT_EQ(whole->size(), 100u);
  EXPECT_TRUE(cache.contains(2));
  EXPECT_EQ(cache.size(), 1u);
  // One byte over the whole budget: the caller still gets the payload, but it is not stored and
  // key 2 is not evicted.
  auto too_big = cache.insert(3, of_size(101));
  EXPECT_EQ(too_big->size(), 101u);
  EXPECT_FALSE(cache.contains(3));
  EXPECT_EQ(cache.used_bytes(), 100u);

  BasketCache c2(100);
  c2.insert(7, of_size(30));
  // The old 30 bytes must be released, or used_bytes would read 70.
  c2.insert(7, of_size(40));
  EXPECT_EQ(c2.size(), 1u);
  EXPECT_EQ(c2.used_bytes(), 40u);
  EXPECT_EQ(c2.get(7)->size(), 40u);
}

TEST(BasketCache, EvictedPayloadStaysValidAndDisabledStoresNothing) {
  BasketCache cache(50);
  // The held handle keeps the bytes alive after eviction.
  Payload held = cache.insert(1, of_size(50));
  cache.insert(2, of_size(50));
  EXPECT_FALSE(cache.contains(1));
  EXPECT_EQ(held->size(), 50u);
  EXPECT_EQ((*held)[49], 1);
  cache.set_enabled(false);
  EXPECT_EQ(cache.get(2), nullptr);
  EXPECT_NE(cache.insert(3, of_size(5)), nullptr);
  cache.set_enabled(true);
  EXPECT_FALSE(cache.contains(3));
}

}  // namespace
}  // namespace qx::root
