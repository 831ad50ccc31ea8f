// Reading free-form values into nlohmann::json.
#include "core/json/value_reader.hpp"

#include <nlohmann/json.hpp>

#include "core/json/document.hpp"

#include <utility>

namespace qx::core::json {

bool read_json_value(Reader& reader, nlohmann::json& out) {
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
      out = std::string(s);
      return true;
    }
    case Token::Array: {
      if (!reader.begin_array()) return false;
      out = nlohmann::json::array();
      bool more = false;
      while (reader.next_element(more) && more) {
        nlohmann::json element;
        if (!read_json_value(reader, element)) return false;
        out.push_back(std::move(element));
      }
      return !reader.failed() && reader.end_array();
    }
    case Token::Object: {
      if (!reader.begin_object()) return false;
      out = nlohmann::json::object();
      bool more = false;
      std::string_view key_view;
      while (reader.next_key(key_view, more) && more) {
        std::string key(key_view);  // the view dies with the next read
        nlohmann::json member;
        if (!read_json_value(reader, member)) return false;
        out[std::move(key)] = std::move(member);
      }
      return !reader.failed() && reader.end_object();
    }
  }
  return false;
}

namespace {
CoreResult<nlohmann::json> parse_document(std::string_view input, InputForm form) {
  ReaderOptions options;
  options.form = form;
  Reader reader(input, options);
  nlohmann::json value;
  if (!read_json_value(reader, value) || !reader.end_document()) return fail(CoreError::json(reader.error()));
  return value;
}
}  // namespace

CoreResult<nlohmann::json> parse_json_value(std::string_view text) { return parse_document(text, InputForm::Text); }

CoreResult<nlohmann::json> parse_json_value_bytes(std::span<const std::uint8_t> bytes) {
  return parse_document(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), InputForm::Bytes);
}

std::string value_to_reader_text(const nlohmann::json& value) {
  // nlohmann writes doubles in shortest round-trip form and non-finite ones
  // as null; invalid UTF-8 cannot occur in values our reader built, and is
  // replaced rather than thrown on for values built elsewhere.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ReaderOptions parsed_value_options() {
  ReaderOptions options;
  options.positionless = true;
  options.buffered = ReaderOptions::Buffered::Value;
  return options;
}

}  // namespace qx::core::json
