// Loading YAML text into the value tree (core/yaml/value.hpp) with libyaml's
// event parser.
//
// Plain scalars are resolved by the core schema (core/yaml/core_schema.hpp);
// quoted and block scalars are strings. The standard tags `!!str`, `!!null`,
// `!!bool`, `!!int`, `!!float`, `!!seq` and `!!map` and the non-specific
// tag `!` are applied and not kept; every other tag is kept on its value.
// Aliases are replaced by copies of their anchored values.
//
// Limits, each failing with a validation error that names the position:
// nesting deeper than kMaxYamlDepth collections, and alias expansion that
// would copy more than kMaxAliasNodes values or kMaxAliasBytes bytes of
// scalar text in total (a small document must not expand into a huge tree).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/yaml/value.hpp"

namespace qx::core::yaml {

inline constexpr std::size_t kMaxYamlDepth = 256;
inline constexpr std::uint64_t kMaxAliasNodes = 1'000'000;
inline constexpr std::uint64_t kMaxAliasBytes = 64ull << 20;

// The single document of `text`; an empty text or a text of comments only
// gives null. Fails with CoreError::validation:
// - a syntax error: libyaml's problem text, " at line L column C", and, when
//   libyaml names one, ", " + its context text and that position;
// - an alias of an anchor that is not defined before it (or is still open);
// - a second document;
// - the limits above.
CoreResult<Value> load_yaml(std::string_view text);

}  // namespace qx::core::yaml
