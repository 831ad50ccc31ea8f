// Numbers of a workspace as pyhf's XML writer puts them into attributes:
// Python's str() of the value JSON reading gives, so a number the document
// wrote as an integer stays an integer ("2") and any other takes Python's
// float form ("2.0", "1e-05").
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/value.hpp"

namespace qx::translate::histfactory {

// `written` is the number as the document holds it (integer or not); where
// the document cannot say (null, or not a number there), `value`, the
// workspace's reading of it, is written in the float form.
std::string export_number_text(const core::json::Value* written, double value);

// The value at `path` (member names and element indices) in the document,
// or null where the document has no such place.
const core::json::Value* document_at(const core::json::Value& root,
                                     std::initializer_list<std::variant<std::string_view, std::size_t>> path);

}  // namespace qx::translate::histfactory
