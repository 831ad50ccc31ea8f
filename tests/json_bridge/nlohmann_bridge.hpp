// Conversions between the program's value type and nlohmann::json, the
// tests' own parser: a test builds or reads a document with nlohmann and
// hands it to the program, or checks what the program built with nlohmann.
// Both ways keep every kind (signed, unsigned and floating numbers apart)
// and value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/json/value.hpp"

namespace qx::core::json {

Value from_nlohmann(const nlohmann::json& value);
nlohmann::json to_nlohmann(const Value& value);

}  // namespace qx::core::json
