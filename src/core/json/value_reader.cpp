// Reading free-form values; see value_reader.hpp.
#include "core/json/value_reader.hpp"

#include "core/json/compact_text.hpp"
#include "core/json/document.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

#include <new>
#include <utility>

namespace qx::core::json {

ReaderOptions parsed_value_options() {
  ReaderOptions options;
  options.positionless = true;
  options.buffered = ReaderOptions::Buffered::Value;
  return options;
}

namespace {

// The number of elements of an array of scalars whose content starts at
// `from` (just after its `[`), found by a quick forward scan, or 0 when the
// array holds an array or an object (or the scan meets the end of the
// input). Reserving it up front keeps a large array of numbers at one
// exactly sized block instead of a vector grown by doubling, whose last
// growth holds the old block and one twice its size at once. The count is only a hint: it counts values between commas, so it
// never exceeds what the text holds; malformed text is left to the reader to
// refuse, and a reservation that cannot be had is skipped.
std::size_t scalar_element_count(std::string_view input, std::size_t from) {
  std::size_t count = 0;
  bool value = false;  // a value since the last comma
  for (std::size_t i = from; i < input.size(); ++i) {
    switch (input[i]) {
      case ']':
        return count + (value ? 1 : 0);
      case ',':
        count += value ? 1 : 0;
        value = false;
        break;
      case '[':
      case '{':
        return 0;
      case '"':
        value = true;
        for (++i; i < input.size() && input[i] != '"'; ++i) {
          if (input[i] == '\\') ++i;
        }
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        value = true;
        break;
    }
  }
  return 0;
}

}  // namespace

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
          if (reader.options().exact_integers && text.find_first_of(".eE") == std::string_view::npos) {
            out = Value::exact_integer(text);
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
      out = Value(s);
      return true;
    }
    case Token::Array: {
      if (!reader.begin_array()) return false;
      out = Value::array();
      Value::Array& elements = out.as_array();
      if (const std::size_t n = scalar_element_count(reader.input(), reader.offset()); n > 1) {
        try {
          elements.reserve(n);
        } catch (const std::bad_alloc&) {
          // Grown element by element instead.
        }
      }
      bool more = false;
      while (reader.next_element(more) && more) {
        Value element;
        if (!read_json_value(reader, element)) return false;
        elements.push_back(std::move(element));
      }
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
