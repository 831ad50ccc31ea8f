// The fork-join pair and the collection rule on the process pool.
#include "core/parallel_join.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qx::core {
namespace {

TEST(ParallelJoin, RunsBothSidesAndNestsInsideWorkers) {
  EXPECT_FALSE(in_pool_worker());
  std::atomic<int> inner_pairs{0};
  std::vector<int> sides(2, 0);
  join_two(
      [&] {
        sides[0] = in_pool_worker() ? 1 : -1;
        join_two([&] { ++inner_pairs; }, [&] { ++inner_pairs; });
      },
      [&] { sides[1] = in_pool_worker() ? 1 : -1; });
  EXPECT_EQ(sides, (std::vector<int>{1, 1}));
  EXPECT_EQ(inner_pairs.load(), 2);
  EXPECT_FALSE(in_pool_worker());
}

TEST(ParallelJoin, CollectionKeepsOrderRunsEveryItemAndReportsTheFirstError) {
  std::atomic<int> ran{0};
  auto failed = try_collect<int>(50, [&](std::size_t i) -> CoreResult<int> {
    ++ran;
    if (i == 7 || i == 30) return fail(CoreError::validation("item " + std::to_string(i)));
    return static_cast<int>(i);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().payload_text(), "item 7");
  EXPECT_EQ(ran.load(), 50);  // items after a failure still run

  auto ok = try_collect<int>(50, [](std::size_t i) -> CoreResult<int> { return static_cast<int>(i * i); });
  ASSERT_TRUE(ok);
  for (std::size_t i = 0; i < ok->size(); ++i) ASSERT_EQ((*ok)[i], static_cast<int>(i * i));

  // Inside a worker a collection runs in order on that worker.
  std::vector<bool> nested(4, true);
  parallel_for(4, [&](std::size_t i) { nested[i] = collection_runs_in_parallel(10); });
  EXPECT_EQ(nested, std::vector<bool>(4, false));
  EXPECT_FALSE(collection_runs_in_parallel(1));
}

}  // namespace
}  // namespace qx::core
