// The shared orderings: ranking under the IEEE total order with ties by name,
// rank lookup by name, running maxima and dominance.
#include "combination_studies/ranking.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qx::combination_studies {
namespace {

using Strings = std::vector<std::string>;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The sign bit matters here: negating this value gives the NaN that the total order puts below
// minus infinity.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CombinationRanking, TotalOrderThenNameInByteOrder) {
  const std::vector<NamedValue> items = {
      {"neg_nan", -kNaN}, {"minus_inf", -kInf}, {"minus_one", -1.0}, {"minus_zero", -0.0},
      {"plus_zero", 0.0}, {"one", 1.0},         {"plus_inf", kInf},  {"nan", kNaN},
      {"b", 2.0},         {"ab", 2.0},          {"a", 2.0},
  };
  // Largest first, with the positive NaN on top and 0.0 ahead of -0.0. The three values of 2.0
  // fall back to their names, ascending: "a", "ab", "b".
  EXPECT_EQ(ranking_order(items), (Strings{"nan", "plus_inf", "a", "ab", "b", "one", "plus_zero", "minus_zero",
                                           "minus_one", "minus_inf", "neg_nan"}));
  EXPECT_EQ(ranking_leader(items), std::optional<std::string>("nan"));
  EXPECT_EQ(ranking_leader(std::vector<NamedValue>{}), std::nullopt);
  // Ranks start at 1 and are listed in input order: "neg_nan" comes first in the input and last in
  // the ranking, hence 11.
  EXPECT_EQ(ranks_by_name(items), (std::vector<std::uint64_t>{11, 10, 9, 8, 7, 6, 2, 1, 5, 4, 3}));
}

TEST(CombinationRanking, SharedNamesCarryTheirLargestRank) {
  // Sorted: s(3), t(2), s(1): the s entries both rank 3, t keeps 2.
  const std::vector<NamedValue> items = {{"s", 3.0}, {"t", 2.0}, {"s", 1.0}};
  EXPECT_EQ(ranks_by_name(items), (std::vector<std::uint64_t>{3, 2, 3}));
  EXPECT_EQ(ranks_by_name(std::vector<NamedValue>{{"only", kNaN}}), (std::vector<std::uint64_t>{1}));
}

// A new value has to be strictly greater to take over, so ties leave the holder alone, and so does
// NaN, which compares false with everything.
TEST(CombinationRanking, RunningMaximaKeepTheEarliestHolder) {
  RunningMax m{-kInf, ""};
  m.offer(kNaN, "nan");
  EXPECT_EQ(m.name, "");
  m.offer(1.0, "first");
  m.offer(1.0, "tie");
  m.offer(kNaN, "nan");
  EXPECT_EQ(m.name, "first");
  // The very next double above 1.0 is enough, so no tolerance applies here.
  m.offer(std::nextafter(1.0, 2.0), "above");
  EXPECT_EQ(m.name, "above");
  EXPECT_EQ(max_skipping_nan(-kInf, kNaN), -kInf);
  EXPECT_EQ(min_skipping_nan(kNaN, 2.0), 2.0);
}

TEST(CombinationRanking, DominanceWithinTolerance) {
  struct Case {
    double lhs, rhs;
    const char* expected;
  };
  // Differences up to about 1e-12 tie. Equal infinities do not: their difference is NaN, which
  // passes neither the tie test nor the test for lhs, so the result is "rhs_higher".
  const Case cases[] = {
      {1.0, 1.0 + 5e-13, "tie"}, {1.0, 1.0 - 1e-12, "tie"},     {1.0, 1.0 + 2e-12, "rhs_higher"},
      {2.0, 1.0, "lhs_higher"},  {kInf, kInf, "rhs_higher"},    {-kInf, -kInf, "rhs_higher"},
      {kNaN, 1.0, "rhs_higher"}, {2.0 * 0.5, 1.0 * 1.0, "tie"},
  };
  for (const Case& c : cases) EXPECT_EQ(dominance(c.lhs, c.rhs), c.expected) << c.lhs << " " << c.rhs;
}

}  // namespace
}  // namespace qx::combination_studies
