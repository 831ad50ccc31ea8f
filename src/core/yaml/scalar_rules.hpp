// The scalar rules of the configuration readers (core/yaml/record.hpp),
// applied to scalar texts as written:
//
// - null: the empty text, "~", "null", "Null", "NULL";
// - boolean: "true", "True", "TRUE", "false", "False", "FALSE";
// - unsigned integer: one optional "+", then decimal digits, or "0x" with hex
//   digits, "0o" with octal digits, "0b" with binary digits (no sign after
//   the prefix); up to 2^64 - 1; decimal text with a leading zero followed by
//   more digits ("007") is no number;
// - negative integer: "-" followed by the same forms, down to -2^63;
// - float: every integer above, ".inf"/".Inf"/".INF" after one optional "+",
//   "-.inf" (three spellings), ".nan"/".NaN"/".NAN", or decimal text with an
//   optional fraction and exponent after one optional sign whose value is
//   finite ("inf", "nan" and "1e999" are no floats).
//
// Which of these a plain scalar is also decides how it is described in an
// "invalid type" message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/yaml/value.hpp"

namespace qx::core::yaml {

bool is_null_text(std::string_view text);
std::optional<bool> parse_bool_text(std::string_view text);
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text);
std::optional<std::int64_t> parse_negative_text(std::string_view text);
std::optional<double> parse_float_text(std::string_view text);

// The description of a node of an as-written tree in "invalid type: {found},
// expected ..." messages: "unit value", "boolean `true`", "integer `16`",
// "floating point `2.0`" (integral values with ".0"), "string \"...\"" (the
// text quoted and escaped; every quoted or block scalar is a string),
// "sequence" or "map".
std::string describe_found(const Value& node);

}  // namespace qx::core::yaml
