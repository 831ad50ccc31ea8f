// The workspace records' helpers: modifier kinds and the modifier sort order.
#include "translate/pyhf/workspace.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qx::translate::pyhf {
namespace {

// The texts are compared case-sensitively, so "NormSys" finds nothing although "normsys" is a
// kind. Unknown's own text maps to nullopt as well, which means an Unknown kind can be written out
// as text but not looked up again.
TEST(ModifierKind, TypeTextsRoundTripAndUnknownSortsLast) {
  // The integers 0 to 7 cannot include Unknown, whose text would fail the round trip. A kind added
  // to the enum is covered only if this bound grows with it.
  for (int i = 0; i < 8; ++i) {
    const auto kind = static_cast<Modifier::Kind>(i);
    EXPECT_EQ(Modifier::kind_from_type_text(Modifier::kind_type_text(kind)), kind);
  }
  EXPECT_EQ(Modifier::kind_from_type_text("NormSys"), std::nullopt);
  EXPECT_EQ(Modifier::kind_from_type_text("zzz_unknown"), std::nullopt);
  Modifier unknown = Modifier::Unknown{JsonValue(5)};
  EXPECT_EQ(unknown.kind(), Modifier::Kind::Unknown);
  EXPECT_EQ(unknown.type_text(), "zzz_unknown");
  EXPECT_EQ(unknown.name(), "");
}

TEST(ModifierOrder, SortsByKindThenNameAndKeepsTiesStable) {
  std::vector<Modifier> mods = {
      Modifier::NormSys{"b", {1.1, 0.9}}, Modifier::HistoSys{"z", {}},  Modifier::Unknown{JsonValue("first")},
      Modifier::NormSys{"a", {}},         Modifier::StatError{"a", {}}, Modifier::Unknown{JsonValue("second")},
      Modifier::NormSys{"a", {2.0, 0.5}},
  };
  // The two normsys entries named "a" start with hi 0.0 and then 2.0. They compare equal, so only
  // a stable sort guarantees that they land at positions 1 and 2 in that order. The Unknown
  // entries tie as well, because their names are empty.
  std::stable_sort(mods.begin(), mods.end(), modifier_order);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : mods) got.emplace_back(std::string(m.type_text()), std::string(m.name()));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"histosys", "z"},  {"normsys", "a"},    {"normsys", "a"},    {"normsys", "b"},
      {"staterror", "a"}, {"zzz_unknown", ""}, {"zzz_unknown", ""},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(mods[1].get_if<Modifier::NormSys>()->data.hi, 0.0);  // equal keys keep input order
  EXPECT_EQ(mods[2].get_if<Modifier::NormSys>()->data.hi, 2.0);
  EXPECT_EQ(mods[5].get_if<Modifier::Unknown>()->value, JsonValue("first"));
  // Byte order: upper-case before lower-case, a proper prefix first.
  EXPECT_TRUE(modifier_order(Modifier::Lumi{"B"}, Modifier::Lumi{"a"}));
  // The comparison must be strict, as the sort requires: a shorter name precedes its extension,
  // and equal keys give false.
  EXPECT_TRUE(modifier_order(Modifier::Lumi{"a"}, Modifier::Lumi{"ab"}));
  EXPECT_FALSE(modifier_order(Modifier::Lumi{"a"}, Modifier::Lumi{"a"}));
}

}  // namespace
}  // namespace qx::translate::pyhf
