// Escaping control characters for the terminal; see terminal_text.hpp.
#include "core/terminal_text.hpp"

#include "core/text_utf8.hpp"

namespace qx::core {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Taking the byte as unsigned keeps both table indexes within 0 to 15: 0x1B gives digits 1 and b,
// so "\x1b".
void append_hex_byte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Answers true for any non-ASCII byte, even in text that the full loop then passes through
// unchanged.
bool needs_escape(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || b >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string escape_control_characters(std::string_view text, LineBreaks line_breaks) {
  // The common case, plain ASCII without controls, costs one scan.
  if (!needs_escape(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  const bool keep = line_breaks == LineBreaks::Keep;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != 0x7F) {
        out += static_cast<char>(b);
      } else if ((b == '\n' || b == '\t') && keep) {
        out += static_cast<char>(b);
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else {
        append_hex_byte(out, b);
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: pass it on when well-formed and not a C1 control.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // The lead byte only suggests a length; the validator must accept all of it, which rejects
    // leads such as 0xC0 or 0xFF.
    if (len > 1 && i + len <= text.size() && utf8_valid_up_to(text.substr(i, len)) == len) {
      if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        out += "\\u{";
        out += kHex[c1 >> 4];
        out += kHex[c1 & 0xF];
        out += '}';
      } else {
        out.append(text.substr(i, len));
      }
      i += len;
      continue;
    }
    // Consumes one byte only, so whatever follows a broken lead is still checked: E2 1B becomes
    // "\xe2\x1b".
    append_hex_byte(out, b);
    ++i;
  }
  return out;
}

}  // namespace qx::core
