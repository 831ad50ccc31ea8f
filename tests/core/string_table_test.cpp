/*
 * Builds string tables as compile-time constants and checks that size, indexing and iteration give
 * back each text in order, empty ones included.
 */
#include "core/string_table.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qx::core {
namespace {

// A template because the table's type may differ with its texts; collecting by range-for tests
// iteration apart from operator[].
template <class Table>
std::vector<std::string_view> listed(const Table& table) {
  std::vector<std::string_view> out;
  for (std::string_view s : table) out.push_back(s);
  return out;
}

TEST(StringTable, KeepsEveryEntryIncludingEmptyOnesInOrder) {
  constexpr StringTable table{"", "Type", "", "HistoPathSufDown", "x", ""};
  static_assert(table.size() == 6);
  static_assert(table[3] == "HistoPathSufDown");
  const std::vector<std::string_view> expected{"", "Type", "", "HistoPathSufDown", "x", ""};
  EXPECT_EQ(listed(table), expected);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table[i], expected[i]) << i;
}

TEST(StringTable, SingleAndEmptyTexts) {
  constexpr StringTable one{"only"};
  EXPECT_EQ(listed(one), std::vector<std::string_view>{"only"});
  // One empty text still makes one entry, so size is 1, not 0.
  constexpr StringTable blank{""};
  EXPECT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0], "");
  EXPECT_TRUE(blank[0].empty());
}

}  // namespace
}  // namespace qx::core
