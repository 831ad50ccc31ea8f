/*
 * Checks the ownership rules of a callable wrapper whose copies share one target. The first two
 * tests capture a shared Tracker, drop their own pointer to it and then watch its destruction
 * count while wrappers are copied, moved, reassigned and cleared. The last one checks how
 * arguments reach the target.
 */
#include "core/shared_callable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx::core {
namespace {

// Counts the destructions of the callable's captured state.
struct Tracker {
  // Points at a counter in the test, which must outlive the tracker.
  int* destroyed;
  explicit Tracker(int* d) : destroyed(d) {}
  Tracker(const Tracker&) = default;
  ~Tracker() { ++*destroyed; }
};

TEST(SharedCallable, CopiesShareOneCallableReleasedWithTheLastOfThem) {
  int destroyed = 0;
  {
    auto state = std::make_shared<Tracker>(&destroyed);
    SharedCallable<int(int)> a = [state](int x) { return x + 1; };
    // From here only the callable keeps the tracker alive.
    state.reset();
    SharedCallable<int(int)> b = a;  // copy
    std::vector<SharedCallable<int(int)>> table(3, b);
    SharedCallable<int(int)> c = std::move(b);
    EXPECT_FALSE(static_cast<bool>(b));
    a = nullptr;
    table.clear();
    // With b moved from, a reset and the table cleared, c is the last owner.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(c(41), 42);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedCallable, AssignmentReleasesTheFormerCallable) {
  int first = 0;
  int second = 0;
  auto one = std::make_shared<Tracker>(&first);
  auto two = std::make_shared<Tracker>(&second);
  SharedCallable<void()> f = [one] {};
  SharedCallable<void()> g = [two] {};
  one.reset();
  two.reset();
  f = g;
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  f = f;  // self-assignment keeps it
  // Drops one of the two owners of the second callable; f still holds it.
  g = SharedCallable<void()>();
  EXPECT_EQ(second, 0);
  f = nullptr;
  EXPECT_EQ(second, 1);
}

TEST(SharedCallable, PassesReferencesAndMoveOnlyArgumentsThrough) {
  // The unique_ptr is taken by value, so this compiles only if the wrapper moves it along.
  SharedCallable<void(std::string&, std::unique_ptr<int>)> append = [](std::string& out, std::unique_ptr<int> p) {
    out += std::to_string(*p);
  };
  std::string text = "n=";
  append(text, std::make_unique<int>(7));
  EXPECT_EQ(text, "n=7");
  SharedCallable<void(std::string&, std::unique_ptr<int>)> empty;
  EXPECT_FALSE(static_cast<bool>(empty));
}

}  // namespace
}  // namespace qx::core
