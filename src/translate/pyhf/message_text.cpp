// Patch-set texts in messages; see message_text.hpp.
#include "translate/pyhf/message_text.hpp"

#include "core/json/writer.hpp"
#include "core/text_utf8.hpp"

namespace qx::translate::pyhf {

namespace {

// Decides whether a text can stand in a message unescaped. Quotes and backslashes are refused
// because shown_name puts single quotes around the text, and a quote inside would blur where it
// ends.
bool is_plain(std::string_view text) {
  if (text.size() > kShownTextLimit || !core::is_well_formed_utf8(text)) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || ch == '\'' || ch == '"' || ch == '\\') return false;
  }
  // C1 controls (U+0080..U+009F), written as 0xC2 0x80..0x9F.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // In well-formed UTF-8 the byte 0xC2 occurs only as a lead byte, so this pair test cannot
    // match across two characters; U+0085, for example, is C2 85.
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::size_t cut = text.size();
  if (cut > kShownTextLimit) {
    // Steps back over continuation bytes so that a character straddling the limit is dropped whole
    // instead of being split.
    cut = kShownTextLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string out;
  core::json::append_json_string(out, text.substr(0, cut));
  if (cut < text.size()) {
    // Inserted before the closing quote, giving "abc..." followed by the full byte count outside
    // the quotes.
    out.insert(out.size() - 1, "...");
    out += " (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

std::string shown_text(std::string_view text) { return is_plain(text) ? std::string(text) : quoted_text(text); }

std::string shown_name(std::string_view name) {
  return is_plain(name) ? "'" + std::string(name) + "'" : quoted_text(name);
}

std::string shown_name_list(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShownNameCount; ++i) {
    if (i > 0) out += ", ";
    out += shown_text(names[i]);
  }
  if (names.size() > kShownNameCount) out += ", ... (" + std::to_string(names.size()) + " names in all)";
  return out;
}

}  // namespace qx::translate::pyhf
