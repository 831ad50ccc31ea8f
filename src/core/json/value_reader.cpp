// Reading free-form values; see value_reader.hpp.
#include "core/json/value_reader.hpp"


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
      Number n;
      if (!reader.read_number(n)) return false;
      switch (n.kind) {
        case Number::Kind::U64:
          out = n.u;
          break;
        case Number::Kind::I64:
          out = n.i;
          break;
        case Number::Kind::F64:
          out = n.f;
          break;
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

CoreResult<Value> parse_value_document(std::string_view input, InputForm form) {
  ReaderOptions options;
  options.form = form;
  Reader reader(input, options);
  Value value;
  if (!read_json_value(reader, value) || !reader.end_document()) return fail(CoreError::json(reader.error()));
  return value;
}

void append_reader_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::integer:
      out += std::to_string(v.as_i64());
      return;
    case Value::Kind::unsigned_integer:
      out += std::to_string(v.as_u64());
      return;
    case Value::Kind::floating:
      append_json_f64(out, v.as_f64());
      return;
    case Value::Kind::string:
      append_json_string(out, v.as_string());
      return;
    case Value::Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_reader_text(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, m] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, k);
        out += ':';
        append_reader_text(out, m);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

CoreResult<Value> parse_value(std::string_view text) { return parse_value_document(text, InputForm::Text); }

CoreResult<Value> parse_value_bytes(std::span<const std::uint8_t> bytes) {
  return parse_value_document(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              InputForm::Bytes);
}

std::string value_to_reader_text(const Value& value) {
  std::string out;
  append_reader_text(out, value);
  return out;
}

}  // namespace qx::core::json
