// The non-template parts of the enumeration readers: variant-name messages
// and the buffering of internally tagged values.
#include "core/json/enums.hpp"

namespace qx::core::json::detail {

std::string unknown_variant_message(std::string_view name, const std::vector<std::string>& names) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.empty()) return text + "no variants";
  if (names.size() == 1) return text + "`" + names[0] + "`";
  if (names.size() == 2) return text + "`" + names[0] + "` or `" + names[1] + "`";
  text += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + names[i] + "`";
  }
  return text;
}

// The size of the list stands for "not found", so callers must compare before they index. With
// duplicate names the first one wins.
std::size_t find_name(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

ReaderOptions buffered_options(const Reader& parent) {
  ReaderOptions options;
  options.form = InputForm::Text;  // the buffered text was checked when it was captured
  options.skip_counts_depth = true;
  options.positionless = true;
  // Value mode is inherited through nested buffers; the other modes become Content, so a buffered
  // reader never runs with No.
  options.buffered = parent.options().buffered == ReaderOptions::Buffered::Value ? ReaderOptions::Buffered::Value
                                                                                 : ReaderOptions::Buffered::Content;
  return options;
}

// The result is false, so callers can return it directly. An error already set in the parent is
// kept.
bool adopt_error(Reader& parent, const Reader& sub) { return parent.fail_positionless(sub.error_message()); }

namespace {

void append_key(std::string& out, std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

bool read_tag(Reader& r, const std::vector<std::string>& names, std::size_t& index) {
  Token kind;
  if (!r.peek(kind)) return false;
  if (kind != Token::String) return r.invalid_type("variant identifier");
  std::string_view name;
  if (!r.read_string(name)) return false;
  index = find_name(names, name);
  if (index == names.size()) return r.fail(unknown_variant_message(name, names));
  return true;
}

}  // namespace

// With the tag "type", {"type":"A","x":1} gives the index of A and the text {"x":1}, while
// ["A",1,2] gives [1,2]. In an array the tag must come first; in an object it may stand anywhere.
bool buffer_tagged(Reader& r, std::string_view enum_name, std::string_view tag, const std::vector<std::string>& names,
                   std::size_t& index, std::string& variant_text, TagReader read_tag_with) {
  auto take_tag = [&] { return read_tag_with ? read_tag_with(r, index) : read_tag(r, names, index); };
  Token kind;
  if (!r.peek(kind)) return false;
  const std::string missing_tag = "missing field `" + std::string(tag) + "`";
  if (kind == Token::Array) {
    if (!r.begin_array()) return false;
    bool more = false;
    if (!r.next_element(more)) return false;
    // The bracket is consumed first, so the error is placed after it.
    if (!more) return r.end_array() && r.fail(missing_tag);
    if (!take_tag()) return false;
    variant_text.assign(1, '[');
    bool first = true;
    while (r.next_element(more) && more) {
      std::string_view raw;
      if (!r.capture_value(raw)) return false;
      if (!first) variant_text.push_back(',');
      first = false;
      variant_text.append(raw);
    }
    // The loop also stops when next_element fails, and only failed() tells that from a normal end.
    if (r.failed() || !r.end_array()) return false;
    variant_text.push_back(']');
    return true;
  }
  if (kind != Token::Object) {
    return r.invalid_type("internally tagged enum " + std::string(enum_name));
  }
  if (!r.begin_object()) return false;
  bool have_tag = false;
  bool first = true;
  variant_text.assign(1, '{');
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    if (key == tag) {
      // The position is the end of the repeated key, since the reader has already moved past the
      // colon.
      if (have_tag) return r.fail_at(r.last_key_end(), "duplicate field `" + std::string(tag) + "`");
      have_tag = true;
      if (!take_tag()) return false;
      continue;
    }
    if (!first) variant_text.push_back(',');
    first = false;
    append_key(variant_text, key);  // before the next read replaces the key view
    variant_text.push_back(':');
    std::string_view raw;
    if (!r.capture_value(raw)) return false;
    variant_text.append(raw);
  }
  if (r.failed() || !r.end_object()) return false;
  // Absence is certain only once the whole object has been read.
  if (!have_tag) return r.fail(missing_tag);
  variant_text.push_back('}');
  return true;
}

}  // namespace qx::core::json::detail
