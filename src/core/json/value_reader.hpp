// Free-form JSON values: reading a value of any shape into the program's
// value type (core/json/value.hpp: objects keyed in ascending byte order, a
// repeated key keeps its last value, numbers as unsigned / signed integers or
// doubles), and the text form of a value that the typed readers re-read when
// they convert a parsed value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace qx::core::json {

// Reads one value at the reader's position into `out`. Nested arrays and
// objects take nesting budget as they are read.
bool read_json_value(Reader& reader, Value& out);

// How a whole document reads integers that no 64-bit integer holds: as
// their nearest double, or keeping their digits as well (ReaderOptions::
// exact_integers).
enum class Integers : std::uint8_t { Nearest, Exact };

// A whole document as a free-form value; nothing but whitespace may follow.
CoreResult<Value> parse_value(std::string_view text, Integers integers = Integers::Nearest);
// The same over raw bytes: every string read must be valid UTF-8.
CoreResult<Value> parse_value_bytes(std::span<const std::uint8_t> bytes, Integers integers = Integers::Nearest);

// Compact JSON text of a value, for re-reading by the typed readers; doubles
// in shortest round-trip form, non-finite doubles as null. Not an output form.
std::string value_to_reader_text(const Value& value);

}  // namespace qx::core::json
