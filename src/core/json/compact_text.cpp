// One-line value text; see compact_text.hpp.
#include "core/json/compact_text.hpp"

#include <cmath>
#include <string>

#include "core/json/writer.hpp"
#include "core/python_float_text.hpp"

namespace qx::core::json {

namespace {

// Handles the non-finite values itself, so append_python_float_text is handed finite numbers only;
// infinity is spelled out by sign.
void append_python_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x < 0 ? "-Infinity" : "Infinity";
  } else {
    append_python_float_text(out, x);
  }
}

void append_floating(std::string& out, const Value& v, CompactForm form) {
  // Digits held as text are copied as they are, since a trip through double could change a long
  // integer: 9007199254740993 would become 9007199254740992. In the Python form "-0" turns into
  // "0", because a Python integer has no negative zero.
  if (const std::string* digits = v.exact_integer_text()) {
    out += form == CompactForm::Python && *digits == "-0" ? "0" : *digits;
  } else if (form == CompactForm::Python) {
    append_python_float(out, v.as_f64());
  } else {
    append_json_f64(out, v.as_f64());
  }
}

// Calls itself for array elements and object members, all appending to the same `out`, so the
// stack depth grows with the nesting of the value. The form decides the spacing, [1, 2] for Python
// and [1,2] otherwise, and is passed down unchanged.
void append_value(std::string& out, const Value& v, CompactForm form) {
  const char* const item_separator = form == CompactForm::Python ? ", " : ",";
  const char* const key_separator = form == CompactForm::Python ? ": " : ":";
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
      append_floating(out, v, form);
      return;
    case Value::Kind::string:
      append_json_string(out, v.as_string());
      return;
    case Value::Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        // Written before every element but the first, so an empty array gives "[]" and nothing
        // trails the last element.
        if (!first) out += item_separator;
        first = false;
        append_value(out, e, form);
      }
      out += ']';
      return;
    }
    case Value::Kind::object: {
      out += '{';
      bool first = true;
      // Members come out in the order as_object yields them; no sorting is done here.
      for (const auto& [key, member] : v.as_object()) {
        if (!first) out += item_separator;
        first = false;
        append_json_string(out, key);
        out += key_separator;
        append_value(out, member, form);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string compact_json_text(const Value& value, CompactForm form) {
  std::string out;
  append_value(out, value, form);
  return out;
}

}  // namespace qx::core::json
