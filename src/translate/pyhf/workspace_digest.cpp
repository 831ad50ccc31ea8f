// Canonical workspace text and digest checks; see workspace_digest.hpp.
#include "translate/pyhf/workspace_digest.hpp"

#include <string_view>

#include "core/json/compact_text.hpp"
#include "core/named_digest.hpp"
#include "translate/pyhf/message_text.hpp"

namespace qx::translate::pyhf {

namespace {

using core::json::Value;

// A text from the patch set as a message shows it: a plain hexadecimal
// digest as it stands; anything else as quoted_text (message_text.hpp).
std::string recorded_text(std::string_view text) {
  // An empty text fails this test and goes to quoted_text, so the message still shows that
  // something was recorded. Plain hexadecimal may run to twice kShownTextLimit before it is
  // quoted, since a digest is only useful in a message when it can be read whole.
  const bool hex = !text.empty() && text.size() <= 2 * kShownTextLimit &&
                   text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  return hex ? std::string(text) : quoted_text(text);
}

// A name from the patch set: 'name' when it is a short plain word, else
// quoted as any recorded text.
std::string quoted_name(std::string_view name) {
  // The limit here is kShownTextLimit itself, half of what a hexadecimal digest is allowed. A name
  // with a space, a quote or a control character is not plain and takes the quoted_text path.
  const bool plain = !name.empty() && name.size() <= kShownTextLimit &&
                     name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
                         std::string_view::npos;
  return plain ? "'" + std::string(name) + "'" : quoted_text(name);
}

// Supplies the article that the refusal sentences need: "an" before the type names of arrays and
// objects, "a" before the others, and none for null.
std::string a_type(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::array:
    case Value::Kind::object:
      return std::string("an ") + v.type_name();
    default:
      return std::string("a ") + v.type_name();
  }
}

// Gives every refusal the same opening words and the Validation kind, so callers pass only the
// reason.
core::CoreResult<void> refuse(const std::string& why) {
  return core::fail(core::CoreError::validation("PatchSet digest verification failed: " + why));
}

// Folds A to F only, so "AB12" becomes "ab12" while a character that is no hexadecimal digit stays
// and makes the comparison fail. Only the recorded side is folded, which relies on
// named_digest_hex returning lower-case letters.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::string canonical_workspace_text(const Value& value) {
  return core::json::compact_json_text(value, core::json::CompactForm::Python);
}

core::CoreResult<void> verify_workspace_digests(const Value& metadata, const Value& workspace) {
  if (metadata.is_null()) return {};
  if (!metadata.is_object()) {
    return refuse("the patch set's \"metadata\" must be an object, not " + a_type(metadata));
  }
  const Value* digests = metadata.find("digests");
  if (digests == nullptr) return {};
  if (!digests->is_object()) {
    return refuse("\"digests\" in the patch set's metadata must be an object of algorithm names and digests, not " +
                  a_type(*digests));
  }
  // Leaves before the workspace is serialized, as there is nothing to compare the text with.
  if (digests->as_object().empty()) return {};
  // Built once, because every algorithm hashes the same text.
  const std::string text = canonical_workspace_text(workspace);
  // The first entry that fails ends the check, so a refusal names one problem even when several
  // digests are wrong.
  for (const auto& [algorithm, recorded] : digests->as_object()) {
    if (!recorded.is_string()) {
      return refuse("the " + quoted_name(algorithm) + " digest the patch set records must be a string, not " +
                    a_type(recorded));
    }
    const auto actual = core::named_digest_hex(algorithm, text);
    if (!actual) {
      return refuse("unsupported digest algorithm " + quoted_name(algorithm) + " (supported: " +
                    std::string(core::kNamedDigestAlgorithms) + ")");
    }
    if (lower(recorded.as_string()) != *actual) {
      // The algorithm name goes in unquoted because it has already been accepted by
      // named_digest_hex; the recorded digest is still arbitrary text and goes through
      // recorded_text.
      return refuse("the workspace's " + algorithm + " digest is " + *actual + ", the patch set records " +
                    recorded_text(recorded.as_string()));
    }
  }
  return {};
}

}  // namespace qx::translate::pyhf
