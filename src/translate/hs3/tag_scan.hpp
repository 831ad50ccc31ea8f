// Internal to the HS3 reader: finding the "type" text of a distribution or
// modifier object before its record is read, and taking a value's raw text.
#pragma once

#include <string>
#include <string_view>

#include "core/json/reader.hpp"

namespace qx::translate::hs3::detail {

// Reads the object at `scan`'s position to its end and reports the text
// under its last "type" key; `found` is false when the value is no object,
// has no "type" key, or the last one holds no text. `slip` gets the first
// key that is a slip of "type" ("tpye"), when the object has one.
bool find_type_text(core::json::Reader& scan, std::string& type, bool& found, std::string& slip);

// The failure of an object without a "type" key: its slip of the key when it
// has one ("unknown key `tpye` (did you mean `type`?)"), else "missing field
// `type`". Without position.
bool fail_without_type(core::json::Reader& r, const std::string& slip);

// The raw text of the next value. Text that is already buffered from checked
// input is only skipped over; the document's own text is checked in full
// (strings decoded, numbers evaluated) so that its faults keep their place.
bool take_raw_value(core::json::Reader& r, std::string_view& raw);

}  // namespace qx::translate::hs3::detail
