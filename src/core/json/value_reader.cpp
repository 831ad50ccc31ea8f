// Reading free-form values; see value_reader.hpp.
#include "core/json/value_reader.hpp"

#include "core/json/compact_text.hpp"
#include "core/json/document.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

#include <utility>

namespace qx::core::json {

ReaderOptions parsed_value_options() {
  ReaderOptions options;
  options.positionless = true;
  options.buffered = ReaderOptions::Buffered::Value;
  return options;
}

// Peeks at the next token to choose the read call, and calls itself for elements and members. When
// it returns false, `out` may be half filled, because an array or object is placed there before
// its content is read; the caller must drop it.
bool read_json_value(Reader& reader, Value& out) {
  Token kind;
  if (!reader.peek(kind)) return false;
  switch (kind) {
    case Token::Null:
      if (!reader.read_null()) return false;
      out = nullptr;
      return true;
    case Token::Bool: {
      bool b = false;
      if (!reader.read_bool(b)) return false;
      out = b;
      return true;
    }
    case Token::Number: {
      // Remembers where the number starts, so that the F64 case below can cut its text out of the
      // input.
      const std::size_t begin = reader.offset();
      Number n;
      if (!reader.read_number(n)) return false;
      switch (n.kind) {
        case Number::Kind::U64:
          out = n.u;
          break;
        case Number::Kind::I64:
          out = n.i;
          break;
        case Number::Kind::F64: {
          // An integer that came out as a double (-0, or beyond 64 bits)
          // keeps its digits.
          const std::string_view text = reader.input().substr(begin, reader.offset() - begin);
          // A point or an exponent makes the number a plain double even with exact_integers on:
          // 1e30 takes n.f, while a 1 followed by thirty zeros keeps its digits.
          if (reader.options().exact_integers && text.find_first_of(".eE") == std::string_view::npos) {
            // An integer is an integer: -0 is 0, as Python's json reads it.
            if (text == "-0") {
              // Stored as an unsigned integer, so the pretty writer gives "0" and not the text of
              // a double.
              out = std::uint64_t{0};
            } else {
              out = Value::exact_integer(text);
            }
          } else {
            out = n.f;
          }
          break;
        }
      }
      return true;
    }
    case Token::String: {
      std::string_view s;
      if (!reader.read_string(s)) return false;
      // The value holds its own std::string, so it does not depend on the view `s` after this
      // line.
      out = Value(s);
      return true;
    }
    case Token::Array: {
      if (!reader.begin_array()) return false;
      out = Value::array();
      Value::Array& elements = out.as_array();
      reserve_scalar_elements(reader, elements);
      bool more = false;
      while (reader.next_element(more) && more) {
        Value element;
        if (!read_json_value(reader, element)) return false;
        elements.push_back(std::move(element));
      }
      // The loop above ends both after the last element and on a read error. failed() tells the
      // two apart, so the closing bracket is taken only after a good read.
      return !reader.failed() && reader.end_array();
    }
    case Token::Object: {
      if (!reader.begin_object()) return false;
      out = Value::object();
      Value::Object& members = out.as_object();
      bool more = false;
      std::string_view key_view;
      while (reader.next_key(key_view, more) && more) {
        std::string key(key_view);  // the view dies with the next read
        Value member;
        if (!read_json_value(reader, member)) return false;
        // The later of two equal keys wins: {"a":1,"a":2} leaves a as 2, where emplace would keep
        // 1.
        members.insert_or_assign(std::move(key), std::move(member));
      }
      return !reader.failed() && reader.end_object();
    }
  }
  return false;
}

namespace {

CoreResult<Value> parse_value_document(std::string_view input, InputForm form, Integers integers) {
  ReaderOptions options;
  options.form = form;
  options.exact_integers = integers == Integers::Exact;
  Reader reader(input, options);
  Value value;
  // The || stops at the first failure, so the reader's error is that of the step that failed.
  // end_document turns down input such as "1 2", where a second value follows.
  if (!read_json_value(reader, value) || !reader.end_document()) return fail(CoreError::json(reader.error()));
  return value;
}

}  // namespace

CoreResult<Value> parse_value(std::string_view text, Integers integers) {
  return parse_value_document(text, InputForm::Text, integers);
}

CoreResult<Value> parse_value_bytes(std::span<const std::uint8_t> bytes, Integers integers) {
  return parse_value_document(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              InputForm::Bytes, integers);
}

std::string value_to_reader_text(const Value& value) { return compact_json_text(value, CompactForm::Reader); }

}  // namespace qx::core::json
