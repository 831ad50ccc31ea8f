// The one JSON writer of the program: the two-space pretty layout, the number
// and string forms, and the key order of free-form objects.
//
// Two kinds of output share it: free-form values (core/json/value.hpp, whose
// objects keep their keys in ascending byte order) written whole by
// json_to_string_pretty, and typed documents written field by field in
// declaration order through a PrettyWriter. Both give the same layout:
//
//   {
//     "a": 1,
//     "b": [
//       1.5,
//       null
//     ],
//     "c": {}
//   }
//
// Doubles are written by format_json_f64 (core/number_text.hpp); NaN and the
// infinities are written as null. Nothing is written after the top-level value
// (no line feed). Writing never fails.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qx::core::json {

// Appends `text` as a JSON string: quotes, `\"`, `\\`, `\b \t \n \f \r`, and
// `\u00XX` (lower-case hex) for the other bytes below 0x20. Everything else,
// `/`, 0x7F and non-ASCII bytes included, is copied unchanged.
void append_json_string(std::string& out, std::string_view text);

// Appends a double in the document form, or null when it is not finite.
void append_json_f64(std::string& out, double x);

// Writes a free-form value with the pretty layout; no line feed at the end.
std::string json_to_string_pretty(const Value& value);

// Writes a typed document straight into text with the pretty layout.
//
//   PrettyWriter w;
//   w.begin_object();
//   w.key("name").value_string("x");
//   w.key("data");
//   write_f64_array_pretty(values, w);
//   w.end_object();
//   std::string text = w.take();
//
// Each value goes either at the top level (exactly one), after key() inside
// an object, or as the next element of an array. The caller keeps begin/end
// balanced; a misuse is a programming error and asserts in debug builds.
class PrettyWriter {
 public:
  PrettyWriter();

  PrettyWriter& begin_object();
  PrettyWriter& end_object();
  PrettyWriter& begin_array();
  PrettyWriter& end_array();

  // Starts the next member of the innermost object; its value follows.
  PrettyWriter& key(std::string_view name);

  PrettyWriter& value_null();
  PrettyWriter& value_bool(bool b);
  PrettyWriter& value_f64(double x);  // non-finite as null
  // A number's text as format_json_f64_into wrote it (for a value written
  // more than once, formatted once).
  PrettyWriter& value_f64_text(std::string_view text);
  PrettyWriter& value_u64(std::uint64_t n);
  PrettyWriter& value_i64(std::int64_t n);
  PrettyWriter& value_string(std::string_view text);
  // A free-form value in place, with its own keys sorted.
  PrettyWriter& value_json(const Value& value);

  // None is written as null.
  PrettyWriter& value_optional_f64(const std::optional<double>& x);
  PrettyWriter& value_optional_u64(const std::optional<std::uint64_t>& n);
  PrettyWriter& value_optional_i64(const std::optional<std::int64_t>& n);
  PrettyWriter& value_optional_bool(const std::optional<bool>& b);
  PrettyWriter& value_optional_string(const std::optional<std::string>& text);

  // The next `count` values of the innermost array (which must be open and
  // have no key pending), each a number's text that `put(i, at)` writes at
  // `at` (at most `max_chars` bytes), returning its length: the same bytes as
  // value_f64_text for each, with one growth of the text for the run.
  template <class Put>
  PrettyWriter& value_number_texts(std::size_t count, std::size_t max_chars, Put&& put) {
    if (count == 0) return *this;
    Frame& f = frames_.back();
    const std::size_t indent = 2 * frames_.size();
    const std::size_t per_value = 2 + indent + max_chars;  // ",", line feed, indent, text
    const std::size_t at = out_.size();
    bool first = !f.has_member;
    f.has_member = true;
    out_.resize_and_overwrite(at + count * per_value, [&](char* p, std::size_t) {
      char* o = p + at;
      std::size_t i = 0;
      if (first) {
        *o++ = '\n';
        for (std::size_t k = 0; k < indent; ++k) *o++ = ' ';
        o += put(i++, o);
      }
      // The separator of the usual depths in one copy of fixed size (the
      // bytes past it are the number's room, which put overwrites).
      static constexpr char kSeparator[16] = {',', '\n', ' ', ' ', ' ', ' ', ' ', ' ',
                                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
      const bool short_separator = 2 + indent <= sizeof kSeparator && sizeof kSeparator <= per_value;
      for (; i < count; ++i) {
        if (short_separator) {
          std::memcpy(o, kSeparator, sizeof kSeparator);
          o += 2 + indent;
        } else {
          *o++ = ',';
          *o++ = '\n';
          for (std::size_t k = 0; k < indent; ++k) *o++ = ' ';
        }
        o += put(i, o);
      }
      return static_cast<std::size_t>(o - p);
    });
    return *this;
  }

  // Arrays of plain values, one element per line.
  PrettyWriter& value_strings(std::span<const std::string> texts);
  PrettyWriter& value_u64s(std::span<const std::uint64_t> values);

  // Nesting level: 0 before the top-level value and after it is complete.
  std::size_t level() const { return frames_.size(); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Hands the text written so far to `sink` and empties the buffer (keeping
  // its room), so that a large document can leave in pieces as it is
  // written; the pieces in order are the whole text. Returns the sink's
  // verdict.
  template <class Sink>
  bool drain(Sink&& sink) {
    const bool ok = sink(std::string_view(out_));
    out_.clear();
    return ok;
  }
  // Room for at least `bytes` characters of output, so that a large document
  // is not copied as the text grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  struct Frame {
    bool is_array;
    bool has_member;
  };
  // Writes the separator, line feed and indent that go before a value or key.
  void before_value();
  void newline_indent();
  PrettyWriter& close(char bracket, bool is_array);

  std::string out_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

// Writes the doubles as one array value into `writer` (inside a typed
// document), one element per line, non-finite elements as null.
void write_f64_array_pretty(std::span<const double> values, PrettyWriter& writer);

}  // namespace qx::core::json
