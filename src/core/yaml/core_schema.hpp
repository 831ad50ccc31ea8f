// Resolution of plain scalars by the YAML 1.2 core schema: null (`null`,
// `Null`, `NULL`, `~`, empty), booleans (`true`/`True`/`TRUE`, likewise
// false), integers (decimal with optional sign, `0o` octal, `0x` hex),
// floats (decimal with optional fraction and exponent, `.inf`, `-.inf`,
// `.nan` in their three spellings); anything else is a string.
#pragma once

#include <optional>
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

}  // namespace qx::core::yaml
