// The event store's construction rules and messages.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "unbinned/event_store.hpp"

namespace qx::unbinned {
namespace {

// Checks that EventStore::create accepts or rejects its inputs with exact messages, then what a
// built store answers by name, and how a single value is spread over events. A table drives the
// rejections: each row goes through create and is compared with its expected text. The other tests
// use small literal inputs, so no state passes between tests.
constexpr double kStoreInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* name;
  std::vector<ObservableSpec> observables;
  std::vector<NamedColumn> columns;
  // nullopt means unweighted; an engaged empty vector is a weight list of length 0, which agrees
  // only with a store of 0 events.
  std::optional<std::vector<double>> weights;
  const char* message;  // nullptr: builds
};

TEST(EventStore, ConstructionRulesInOrder) {
  // Bounds are not rejected here: x(5, 5) still yields a spec, and the error is expected from
  // create.
  auto x = [](double lo, double hi) { return ObservableSpec::make("x", lo, hi); };
  // Rows that break two rules pin their order: weights {NaN, -1} must report finiteness, not sign.
  // A value of 7 passes the range (-inf, 5), while NaN fails even between two infinite ends. The
  // weight -0.0 builds because it does not compare less than zero.
  const std::vector<Case> cases = {
      {"no observables", {}, {}, std::nullopt, "Validation error: EventStore requires at least one observable"},
      {"empty range",
       {x(5, 5)},
       {{"x", {5}}},
       std::nullopt,
       "Validation error: invalid bounds for observable 'x': expected low < high, got (5, 5)"},
      {"NaN range end",
       {x(kNaN, 5)},
       {{"x", {1}}},
       std::nullopt,
       "Validation error: invalid bounds for observable 'x': expected low < high, got (NaN, 5)"},
      {"repeated observable",
       {x(0, 10), x(0, 10)},
       {{"x", {1}}},
       std::nullopt,
       "Validation error: missing observable column 'x'"},
      {"column lengths",
       {x(0, 10), ObservableSpec::make("y", 0, 1)},
       {{"x", {1, 2}}, {"y", {0.5}}},
       std::nullopt,
       "Validation error: column length mismatch for 'y': expected 2, got 1"},
      {"NaN value on an open range",
       {x(-kStoreInf, kStoreInf)},
       {{"x", {1, kNaN}}},
       std::nullopt,
       "Validation error: observable 'x' contains non-finite values"},
      {"value outside",
       {x(0, 5)},
       {{"x", {0, 5, 7}}},
       std::nullopt,
       "Validation error: observable 'x' contains values outside bounds (0, 5)"},
      {"value outside a half-open range", {x(-kStoreInf, 5)}, {{"x", {7}}}, std::nullopt, nullptr},
      {"weights length",
       {x(0, 10)},
       {{"x", {1, 2}}},
       std::vector<double>{1},
       "Validation error: weights length mismatch: expected 2, got 1"},
      {"finiteness before sign",
       {x(0, 10)},
       {{"x", {1, 2}}},
       std::vector<double>{kNaN, -1},
       "Validation error: weights must be finite"},
      {"negative weight",
       {x(0, 10)},
       {{"x", {1, 2}}},
       std::vector<double>{1, -1},
       "Validation error: negative event weights are not supported: the unbinned extended NLL requires "
       "non-negative frequency weights (w_i >= 0)"},
      {"negative zero weight", {x(0, 10)}, {{"x", {1, 2}}}, std::vector<double>{1, -0.0}, nullptr},
      {"empty column, empty weights", {x(0, 10)}, {{"x", {}}}, std::vector<double>{}, nullptr},
  };
  for (const Case& c : cases) {
    auto s = EventStore::create(c.observables, c.columns, c.weights);
    if (c.message == nullptr) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // store that was built.
      EXPECT_TRUE(s.has_value()) << c.name << ": " << s.error().to_string();
    } else {
      // Stops the whole test if a store was built, since the next line needs an error to read.
      ASSERT_FALSE(s.has_value()) << c.name;
      EXPECT_EQ(s.error().to_string(), c.message) << c.name;
    }
  }
}

TEST(EventStore, ColumnsByNameAndLookups) {
  // y names no observable and is dropped whatever its length; of two x
  // columns the later one is used.
  auto s = EventStore::create({ObservableSpec::make("x", 0, 10)}, {{"x", {9, 9, 9}}, {"y", {5}}, {"x", {1, 2}}},
                              std::nullopt);
  ASSERT_TRUE(s.has_value());
  // Two events come from the later x column {1, 2}; the first would give 3 and y would give 1.
  EXPECT_EQ(s->n_events(), 2u);
  EXPECT_EQ(s->observable_names(), std::vector<std::string>{"x"});
  // Must hold before the dereference below.
  ASSERT_TRUE(s->column("x").has_value());
  EXPECT_EQ((*s->column("x"))[1], 2.0);
  EXPECT_EQ(s->observable_bounds("x"), (std::pair{0.0, 10.0}));
  EXPECT_FALSE(s->column("y").has_value());
  EXPECT_FALSE(s->observable_bounds("y").has_value());
  // Absent weights stay absent rather than becoming a column of ones.
  EXPECT_FALSE(s->weights().has_value());
}

TEST(EventStore, BroadcastColumn) {
  EXPECT_EQ(EventStore::broadcast_column({3.5}, 4), (std::vector<double>{3.5, 3.5, 3.5, 3.5}));
  // Only a column of length 1 is repeated; two values for 4 events come back unchanged, without an
  // error, so a length mismatch has to be caught elsewhere.
  EXPECT_EQ(EventStore::broadcast_column({1, 2}, 4), (std::vector<double>{1, 2}));
  // Zero events turn even a single value into an empty column.
  EXPECT_TRUE(EventStore::broadcast_column({3.5}, 0).empty());
  EXPECT_EQ(EventStore::broadcast_column({3.5}, 1), (std::vector<double>{3.5}));
}

}  // namespace
}  // namespace qx::unbinned
