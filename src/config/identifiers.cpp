// The field and variant identifiers; see identifiers.hpp.
#include "config/identifiers.hpp"

#include "core/text_utf8.hpp"

namespace qx::config {

namespace {

// The position of `text` in `names`, or names.size().
std::size_t position_in(std::span<const std::string_view> names, std::string_view text) {
  // The comparison covers length and bytes, so a prefix such as "norm" matches nothing. Without a
  // match the loop stops at names.size(), which for the key lists equals the callers' kIgnore.
  std::size_t i = 0;
  while (i < names.size() && names[i] != text) ++i;
  return i;
}

// The list of names is built from kModifierTypeNames, so a variant added there shows up in the
// message without a change here.
std::string unknown_variant(std::string_view shown) {
  std::string message = "unknown variant `" + std::string(shown) + "`, expected one of ";
  for (std::size_t i = 0; i < kModifierTypeNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(kModifierTypeNames[i]) + "`";
  }
  return message;
}

}  // namespace

std::size_t ParameterConfigIdentifier::match_field_name(std::string_view key) {
  return position_in(kParameterConfigFieldNames, key);
}

std::expected<std::size_t, std::string> ModifierIdentifier::match_variant_str(std::string_view tag) {
  const std::size_t i = position_in(kModifierTypeNames, tag);
  if (i == kModifierTypeNames.size()) return std::unexpected(unknown_variant(tag));
  return i;
}

std::expected<std::size_t, std::string> ModifierIdentifier::match_variant_bytes(std::span<const std::uint8_t> tag) {
  // The tag is matched on its raw bytes through a view, without a copy. Lossy decoding is applied
  // only to the text of the error, so a replaced byte can never turn a bad tag into a match.
  const std::string_view bytes(reinterpret_cast<const char*>(tag.data()), tag.size());
  const std::size_t i = position_in(kModifierTypeNames, bytes);
  if (i == kModifierTypeNames.size()) return std::unexpected(unknown_variant(core::utf8_lossy(bytes)));
  return i;
}

std::size_t SimplifiedUncertaintyModelIdentifier::match_covariance_field(std::string_view key) {
  return position_in(kCovarianceFieldNames, key);
}

bool deserialize_uncertainty_model_kind(core::json::Reader& r, std::size_t& index) {
  core::json::Token kind;
  if (!r.peek(kind)) return false;
  if (kind != core::json::Token::String) return r.invalid_type("variant identifier");
  std::string_view text;
  if (!r.read_string(text)) return false;
  // index is written before it is checked: after an unknown kind it holds 2, the list's size, so
  // callers must use it only when the result is true.
  index = position_in(kUncertaintyKindNames, text);
  if (index == kUncertaintyKindNames.size()) return r.fail(unknown_uncertainty_kind_error(text));
  return true;
}

// Both names are spelled out here, so this text has to change together with kUncertaintyKindNames.
std::string unknown_uncertainty_kind_error(std::string_view kind) {
  return "unknown variant `" + std::string(kind) + "`, expected `basis` or `covariance`";
}

}  // namespace qx::config
