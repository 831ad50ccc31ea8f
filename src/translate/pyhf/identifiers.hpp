// The field and variant identifiers of workspace records: each compares its
// input exactly (byte for byte, case-sensitive, no trimming) with a fixed
// list of texts and gives the position of the match, which is the
// declaration order of the fields or variants. The key identifier never
// fails: any other key gives the ignore result (the list's size) and the
// caller skips its value. The modifier tag identifier fails for any other
// tag with "unknown variant `{tag}`, expected one of `normfactor`, ...", the
// message the calling document reader reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "translate/pyhf/workspace.hpp"

namespace qx::translate::pyhf {

// The texts of each identifier, in declaration order.
inline constexpr std::array<std::string_view, 7> kParameterConfigFieldNames = {
    "name", "inits", "bounds", "fixed", "auxdata", "sigmas", "constraint"};
// The modifier type texts in variant order, read off the kinds themselves
// (Modifier::X::kType): the one list of kind names.
inline constexpr std::array<std::string_view, Modifier::kKnownKinds> kModifierTypeNames =
    []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, Modifier::Variant>::kType...};
    }(std::make_index_sequence<Modifier::kKnownKinds>{});

// The position of `text` in `names` (exact byte comparison), or names.size().
std::size_t position_in(std::span<const std::string_view> names, std::string_view text);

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

}  // namespace qx::translate::pyhf
