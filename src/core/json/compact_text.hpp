// The one-line text of a free-form value, in the two forms the program
// needs: the reader form, which the typed readers re-read when they convert
// a parsed value, and the form of Python's json.dumps(value, sort_keys=True,
// ensure_ascii=False), over which documents made by Python tools record
// their digests. Both write the members of an object in ascending byte order
// of their keys (for UTF-8 that is the code-point order Python sorts by) and
// strings with the writer's escapes, which are also Python's with
// ensure_ascii off: `\"`, `\\`, `\b \t \n \f \r`, `\u00XX` for the other
// bytes below 0x20, everything else (0x7F and non-ASCII included) as is.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/value.hpp"

namespace qx::core::json {

enum class CompactForm : std::uint8_t {
  // "," and ":" between items; doubles in the document form (non-finite as
  // null); an integer beyond 64 bits as it was written.
  Reader,
  // ", " and ": " between items; doubles as Python's repr, non-finite as
  // NaN, Infinity and -Infinity; integers exactly, -0 as 0.
  Python,
};

std::string compact_json_text(const Value& value, CompactForm form);

}  // namespace qx::core::json
