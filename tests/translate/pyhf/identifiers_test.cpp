// The field and variant identifiers of workspace and simplified-likelihood
// records: exact matching, ignore results and the unknown-variant message.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "translate/pyhf/identifiers.hpp"
#include "translate/simplified/identifiers.hpp"

namespace qx::translate::pyhf {
namespace {

// The order is that of the variant numbers: `normsys` is 1 and `lumi` is 6, counted from 0.
constexpr const char* kExpectedTypes =
    "expected one of `normfactor`, `normsys`, `histosys`, `shapesys`, `shapefactor`, `staterror`, `lumi`, "
    "`template_morphing`";

TEST(Identifiers, KeysMatchExactlyOrAreIgnored) {
  const struct {
    const char* key;
    // Known names give 0 to 6. The value 7, one past the last, is the ignore result, which wrong
    // case, a trailing space and an empty key share.
    std::size_t index;
  } parameter_keys[] = {{"name", 0},   {"inits", 1},      {"bounds", 2}, {"fixed", 3}, {"auxdata", 4},
                        {"sigmas", 5}, {"constraint", 6}, {"Name", 7},   {"name ", 7}, {"", 7}};
  for (const auto& row : parameter_keys) {
    EXPECT_EQ(ParameterConfigIdentifier::match_field_name(row.key), row.index) << row.key;
  }
  const struct {
    const char* key;
    // Two names are known, so 2 is the ignore result; "total" shows that a prefix does not match.
    std::size_t index;
  } covariance_keys[] = {{"total_covariance", 0}, {"stat_covariance", 1}, {"covariance", 2}, {"total", 2}};
  for (const auto& row : covariance_keys) {
    EXPECT_EQ(simplified::SimplifiedUncertaintyModelIdentifier::match_covariance_field(row.key), row.index) << row.key;
  }
}

TEST(Identifiers, ModifierTags) {
  // The position in the table is the variant number, so reordering kModifierTypeNames changes what
  // a number means.
  for (std::size_t i = 0; i < kModifierTypeNames.size(); ++i) {
    EXPECT_EQ(ModifierIdentifier::match_variant_str(kModifierTypeNames[i]), i);
  }
  EXPECT_EQ(ModifierIdentifier::match_variant_str("normsys"), 1u);
  EXPECT_EQ(ModifierIdentifier::match_variant_str("NormSys").error(),
            std::string("unknown variant `NormSys`, ") + kExpectedTypes);
  const std::vector<std::uint8_t> lumi = {'l', 'u', 'm', 'i'};
  EXPECT_EQ(ModifierIdentifier::match_variant_bytes(lumi), 6u);
  // Invalid UTF-8: each bad sequence shows as one replacement character.
  const std::vector<std::uint8_t> bad = {'n', 'o', 0xFF, 'r', 0xE2, 0x82, 'm'};
  // 0xFF can begin no sequence and is replaced alone. 0xE2 0x82 is the start of a three-byte
  // sequence cut off by 'm', so the two bytes together give one EF BF BD, not two.
  EXPECT_EQ(ModifierIdentifier::match_variant_bytes(bad).error(),
            std::string("unknown variant `no\xEF\xBF\xBDr\xEF\xBF\xBDm`, ") + kExpectedTypes);
}

}  // namespace
}  // namespace qx::translate::pyhf
