/*
 * Pins down which key is offered for a mistyped name, how edits are counted, and how both end up
 * in the error text. Two of the tests read the same key table, so a key added to it can change the
 * suggestions they expect.
 */
#include "core/nearest_name.hpp"

#include <gtest/gtest.h>

#include <array>

namespace qx::core {
namespace {

constexpr std::array<std::string_view, 7> kKeys = {"name", "inits", "bounds", "fixed", "auxdata", "sigmas", "factors"};

TEST(NearestName, SuggestsTheSlipOfOneLetterAndNothingFarAway) {
  struct Case {
    std::string_view given;
    std::optional<std::string> expected;
  } cases[] = {
      {"fix", "fixed"},      {"Fixed", "fixed"}, {"bound", "bounds"}, {"inti", "inits"},
      {"sigma", "sigmas"},   {"nmae", "name"},   {"zzz", std::nullopt}, {"constraint", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_name(c.given, kKeys), c.expected) << c.given;
  // Replacing one letter turns "D" into either name, yet nothing is suggested; "b" differs from
  // "B" only in case and is matched.
  constexpr std::array<std::string_view, 2> letters = {"A", "B"};
  EXPECT_EQ(nearest_name("D", letters), std::nullopt);
  EXPECT_EQ(nearest_name("b", letters), "B");
}

TEST(NearestName, DistanceCountsATranspositionOnce) {
  // Swapping "ut" to "tu" would cost two edits if only single-letter changes counted.
  EXPECT_EQ(name_distance("Input", "Inptu"), 1u);
  EXPECT_EQ(name_distance("Sample", "Sampel"), 1u);
  EXPECT_EQ(name_distance("", "abc"), 3u);
  EXPECT_EQ(name_distance("High", "High"), 0u);
}

TEST(NearestName, MessageNamesTheKeyAndTheSuggestionOrTheChoices) {
  EXPECT_EQ(unknown_name_message("key", "fix", kKeys), "unknown key `fix` (did you mean `fixed`?)");
  constexpr std::array<std::string_view, 2> two = {"hi", "lo"};
  EXPECT_EQ(unknown_name_message("key", "zzz", two), "unknown key `zzz` (expected one of `hi`, `lo`)");
  EXPECT_EQ(unknown_name_message("element", "Foo", {}), "unknown element `Foo`");
}

}  // namespace
}  // namespace qx::core
