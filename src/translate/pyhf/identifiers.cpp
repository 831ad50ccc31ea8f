// The field and variant identifiers; see identifiers.hpp.
#include "translate/pyhf/identifiers.hpp"

#include "core/text_utf8.hpp"

namespace qx::translate::pyhf {

namespace {

// The list of expected names is built from kModifierTypeNames, so a kind added there shows up in
// the message without a change here.
std::string unknown_variant(std::string_view shown) {
  std::string message = "unknown variant `" + std::string(shown) + "`, expected one of ";
  for (std::size_t i = 0; i < kModifierTypeNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(kModifierTypeNames[i]) + "`";
  }
  return message;
}

}  // namespace

// Returns the first match; a result equal to names.size() means none, so callers must test for it
// before using it as an index.
std::size_t position_in(std::span<const std::string_view> names, std::string_view text) {
  std::size_t i = 0;
  while (i < names.size() && names[i] != text) ++i;
  return i;
}

// "bounds" gives 2; "Bounds" gives 7, which is kIgnore.
std::size_t ParameterConfigIdentifier::match_field_name(std::string_view key) {
  return position_in(kParameterConfigFieldNames, key);
}

std::expected<std::size_t, std::string> ModifierIdentifier::match_variant_str(std::string_view tag) {
  const std::size_t i = position_in(kModifierTypeNames, tag);
  if (i == kModifierTypeNames.size()) return std::unexpected(unknown_variant(tag));
  return i;
}

std::expected<std::size_t, std::string> ModifierIdentifier::match_variant_bytes(std::span<const std::uint8_t> tag) {
  // A view over the caller's bytes, not a copy. The comparison uses the raw bytes, and lossy
  // decoding is applied only to the text of the error.
  const std::string_view bytes(reinterpret_cast<const char*>(tag.data()), tag.size());
  const std::size_t i = position_in(kModifierTypeNames, bytes);
  if (i == kModifierTypeNames.size()) return std::unexpected(unknown_variant(core::utf8_lossy(bytes)));
  return i;
}

}  // namespace qx::translate::pyhf
