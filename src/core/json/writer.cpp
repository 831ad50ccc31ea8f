// The pretty JSON layout and the scalar forms; see writer.hpp.
#include "core/json/writer.hpp"

#include <cassert>
#include <charconv>
#include <cmath>

#include "core/json/value.hpp"
#include "core/number_text.hpp"

namespace qx::core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class Int>
void append_int(std::string& out, Int n) {
  // The longest 64-bit texts, 18446744073709551615 and -9223372036854775808, take 20 characters
  // each, so to_chars cannot run out of room and its error code is not looked at.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Plain bytes are copied in runs between escapes, not one at a time. For a"b the quote at index
  // 1 flushes "a", adds its escape and sets run to 2; the append after the loop copies "b".
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a UTF-8 byte from 0x80 up would be negative where char is signed, and
    // would be escaped as if it were a control character.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_json_f64(std::string& out, double x) {
  char buf[kJsonF64MaxChars];
  out.append(buf, format_json_f64_into(buf, x));
}

PrettyWriter::PrettyWriter() { out_.reserve(128); }

void PrettyWriter::newline_indent() {
  // A line feed and the indentation of the usual depths in one append.
  static const std::string kLines = '\n' + std::string(256, ' ');
  // Two spaces for each open array or object. With two frames open, the indent is 4 and five bytes
  // are appended: the line feed and four spaces. The prepared text serves up to 256 spaces, which
  // is 128 levels; deeper nesting takes the two appends below.
  const std::size_t indent = 2 * frames_.size();
  if (indent < kLines.size()) {
    out_.append(kLines.data(), indent + 1);
    return;
  }
  out_ += '\n';
  out_.append(indent, ' ');
}

// Puts the separator due before a value, and must run once before each value's text. After key()
// nothing is due, since key() has already written the comma and the line break; at the top level
// nothing is due either. Inside an array it writes the comma, if needed, and a new line. The
// asserts vanish under NDEBUG, so a wrong call order then gives malformed text without a warning.
void PrettyWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) {
    assert(out_.empty() && "a second top-level value");
    return;
  }
  Frame& f = frames_.back();
  assert(f.is_array && "a value inside an object needs key() first");
  if (f.has_member) out_ += ',';
  f.has_member = true;
  newline_indent();
}

// Valid only directly inside an object, and exactly one value must follow. It sets after_key_,
// which the next before_value() clears, so that the value stays on the key's line.
PrettyWriter& PrettyWriter::key(std::string_view name) {
  assert(!frames_.empty() && !frames_.back().is_array && !after_key_);
  Frame& f = frames_.back();
  if (f.has_member) out_ += ',';
  f.has_member = true;
  newline_indent();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

PrettyWriter& PrettyWriter::begin_object() {
  // Has to come before the push: the comma and the line break belong to the enclosing frame.
  // Pushing first would put them inside the new object.
  before_value();
  out_ += '{';
  frames_.push_back(Frame{false, false});
  return *this;
}

PrettyWriter& PrettyWriter::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back(Frame{true, false});
  return *this;
}

PrettyWriter& PrettyWriter::close(char bracket, bool is_array) {
  assert(!frames_.empty() && frames_.back().is_array == is_array && !after_key_);
  (void)is_array;
  // Read before the pop removes the frame. The pop in turn comes before newline_indent(), so that
  // the bracket lines up with the line that opened it. An empty array or object skips the line
  // break and is written as [] or {}.
  const bool had_member = frames_.back().has_member;
  frames_.pop_back();
  if (had_member) newline_indent();
  out_ += bracket;
  return *this;
}

PrettyWriter& PrettyWriter::end_object() { return close('}', false); }
PrettyWriter& PrettyWriter::end_array() { return close(']', true); }

PrettyWriter& PrettyWriter::value_null() {
  before_value();
  out_ += "null";
  return *this;
}

PrettyWriter& PrettyWriter::value_bool(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

PrettyWriter& PrettyWriter::value_f64(double x) {
  before_value();
  append_json_f64(out_, x);
  return *this;
}

// The text goes out unchecked and unescaped, so the caller must pass a complete JSON number.
// value_json uses it for the digits of exact integers.
PrettyWriter& PrettyWriter::value_f64_text(std::string_view text) {
  before_value();
  out_ += text;
  return *this;
}

PrettyWriter& PrettyWriter::value_u64(std::uint64_t n) {
  before_value();
  append_int(out_, n);
  return *this;
}

PrettyWriter& PrettyWriter::value_i64(std::int64_t n) {
  before_value();
  append_int(out_, n);
  return *this;
}

PrettyWriter& PrettyWriter::value_string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

// Writes a whole tree by calling itself for each member and element, so the stack depth grows with
// the nesting of the value. The frames in the writer keep the commas and the indentation right
// across the calls.
PrettyWriter& PrettyWriter::value_json(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::object:
      begin_object();
      for (const auto& [k, member] : v.as_object()) {
        key(k);
        value_json(member);
      }
      return end_object();
    case K::array:
      begin_array();
      for (const Value& element : v.as_array()) value_json(element);
      return end_array();
    case K::string:
      return value_string(v.as_string());
    case K::boolean:
      return value_bool(v.as_bool());
    case K::integer:
      return value_i64(v.as_i64());
    case K::unsigned_integer:
      return value_u64(v.as_u64());
    case K::floating:
      // An integer beyond 64 bits is written as it was read; -0 as the
      // double it stands for.
      if (const std::string* digits = v.exact_integer_text(); digits != nullptr && *digits != "-0") {
        return value_f64_text(*digits);
      }
      return value_f64(v.as_f64());
    case K::null:
      return value_null();
  }
  // Reached only if kind() holds none of the listed values.
  return value_null();
}

PrettyWriter& PrettyWriter::value_optional_f64(const std::optional<double>& x) {
  // Either branch makes exactly one value call, so the state left by key() is used up for none as
  // well.
  return x ? value_f64(*x) : value_null();
}
PrettyWriter& PrettyWriter::value_optional_u64(const std::optional<std::uint64_t>& n) {
  return n ? value_u64(*n) : value_null();
}
PrettyWriter& PrettyWriter::value_optional_i64(const std::optional<std::int64_t>& n) {
  return n ? value_i64(*n) : value_null();
}
PrettyWriter& PrettyWriter::value_optional_bool(const std::optional<bool>& b) {
  return b ? value_bool(*b) : value_null();
}
PrettyWriter& PrettyWriter::value_optional_string(const std::optional<std::string>& text) {
  return text ? value_string(*text) : value_null();
}

PrettyWriter& PrettyWriter::value_strings(std::span<const std::string> texts) {
  begin_array();
  for (const auto& t : texts) value_string(t);
  return end_array();
}

PrettyWriter& PrettyWriter::value_u64s(std::span<const std::uint64_t> values) {
  begin_array();
  for (auto n : values) value_u64(n);
  return end_array();
}

// Counts as one value for the writer, so inside an object it needs key() first.
void write_f64_array_pretty(std::span<const double> values, PrettyWriter& writer) {
  writer.begin_array();
  for (double x : values) writer.value_f64(x);
  writer.end_array();
}

namespace {

// An upper bound of the pretty text of `v` at nesting `depth`, counting each
// value with its line break, indentation and comma. Reserving it up front
// costs nothing for pages never written and spares the copies of a growing
// text (tens of megabytes for a large workspace).
std::size_t pretty_size_bound(const Value& v, std::size_t depth) {
  // A comma, a line feed and two spaces per level: at depth 3 that makes 8 characters.
  const std::size_t line = 2 * depth + 2;
  switch (v.kind()) {
    case Value::Kind::object: {
      std::size_t n = line + 2;
      for (const auto& [k, member] : v.as_object()) n += 6 * k.size() + 4 + pretty_size_bound(member, depth + 1);
      return n;
    }
    case Value::Kind::array: {
      std::size_t n = line + 2;
      for (const Value& element : v.as_array()) n += pretty_size_bound(element, depth + 1);
      return n;
    }
    case Value::Kind::string:
      return line + 6 * v.as_string().size() + 2;
    default: {
      const std::string* digits = v.exact_integer_text();
      // Null, booleans and numbers are all given the room of a double. An exact integer may have
      // more digits than that, so its length is added.
      return line + kJsonF64MaxChars + (digits != nullptr ? digits->size() : 0);
    }
  }
}

}  // namespace

std::string json_to_string_pretty(const Value& value) {
  PrettyWriter w;
  // The tree is walked twice, first to estimate the size and then to write. The estimate only
  // sizes the buffer and has no effect on the text.
  w.reserve(pretty_size_bound(value, 0) + 1);
  w.value_json(value);
  return w.take();
}

}  // namespace qx::core::json
