// Resolution of plain scalars by the YAML 1.2 core schema: null (`null`,
// `Null`, `NULL`, `~`, empty), booleans (`true`/`True`/`TRUE`, likewise
// false), integers (decimal with optional sign, `0o` octal, `0x` hex),
// floats (decimal with optional fraction and exponent, `.inf`, `-.inf`,
// `.nan` in their three spellings); anything else is a string.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/yaml/value.hpp"

namespace qx::core::yaml {

// The value a plain scalar with this text stands for. A non-negative integer
// becomes UInt, a negative one Int. A decimal integer outside the 64-bit
// ranges matches the float pattern and becomes a float; a hex or octal one
// outside them stays a string.
Value resolve_plain_scalar(std::string_view text);

// Only the null, boolean, integer or float reading of `text` (nullopt when
// `text` is none of them, i.e. a plain scalar would be a string).
std::optional<Value> resolve_non_string(std::string_view text);

// The prefix of the standard tags as the parser reports them (`!!int` is
// "tag:yaml.org,2002:int").
inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

// The value of one scalar by the loader's rules, given its text, whether it
// was plain, and its tag as the parser reports it (empty for none):
// `!!str` and the non-specific `!` give a string; `!!null`, `!!bool`,
// `!!int` and `!!float` resolve the text, which must fit the tag (an integer
// fits `!!float` and becomes a float); `!!seq` and `!!map` fit no scalar;
// any other tag is kept on the value; an untagged plain scalar resolves by
// the core schema, any other scalar is a string. The failure is the reason,
// without a position.
std::expected<Value, std::string> resolve_scalar(std::string_view text, bool plain, std::string_view tag);

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? read as a double,
// correctly rounded; an overflow gives an infinity, an underflow zero.
std::optional<double> decimal_float_value(std::string_view text);

}  // namespace qx::core::yaml
