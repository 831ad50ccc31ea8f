// The field and variant identifiers of workspace and simplified-likelihood
// records: each compares its input exactly (byte for byte, case-sensitive, no
// trimming) with a fixed list of texts and gives the position of the match,
// which is the declaration order of the fields or variants. The key
// identifiers never fail: any other key gives the ignore result (the list's
// size) and the caller skips its value. The modifier tag identifier fails for
// any other tag with "unknown variant `{tag}`, expected one of `normfactor`,
// ...", the message the calling document reader reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"

namespace qx::config {

// The texts of each identifier, in declaration order.
inline constexpr std::array<std::string_view, 7> kParameterConfigFieldNames = {
    "name", "inits", "bounds", "fixed", "auxdata", "sigmas", "constraint"};
inline constexpr std::array<std::string_view, 8> kModifierTypeNames = {
    "normfactor", "normsys", "histosys", "shapesys", "shapefactor", "staterror", "lumi", "template_morphing"};
inline constexpr std::array<std::string_view, 2> kCovarianceFieldNames = {"total_covariance", "stat_covariance"};
inline constexpr std::array<std::string_view, 2> kUncertaintyKindNames = {"basis", "covariance"};

// The keys of a measurement's per-parameter settings.
struct ParameterConfigIdentifier {
  static constexpr std::size_t kIgnore = kParameterConfigFieldNames.size();
  static std::size_t match_field_name(std::string_view key);
};

// The "type" tag of a modifier; the variant index in the order above.
struct ModifierIdentifier {
  static std::expected<std::size_t, std::string> match_variant_str(std::string_view tag);
  // The tag as raw bytes; in the message they appear after lossy UTF-8
  // decoding (each invalid sequence becomes U+FFFD).
  static std::expected<std::size_t, std::string> match_variant_bytes(std::span<const std::uint8_t> tag);
};

// The keys of the covariance form of a simplified likelihood's uncertainty
// model, and the "kind" that tells its two forms apart.
struct SimplifiedUncertaintyModelIdentifier {
  static constexpr std::size_t kIgnore = kCovarianceFieldNames.size();
  static std::size_t match_covariance_field(std::string_view key);
};

// Reads the "kind" value of a simplified likelihood's uncertainty model at
// the reader's position: the string "basis" gives 0, "covariance" 1. Another
// string fails with unknown_uncertainty_kind_error, a value of another JSON
// type with "invalid type: ..., expected variant identifier".
bool deserialize_uncertainty_model_kind(core::json::Reader& r, std::size_t& index);

// "unknown variant `{kind}`, expected `basis` or `covariance`".
std::string unknown_uncertainty_kind_error(std::string_view kind);

}  // namespace qx::config
