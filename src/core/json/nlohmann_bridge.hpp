// Conversions between the program's value type and nlohmann::json, for the
// places that still hand nlohmann trees across a library boundary. Both ways
// keep every kind (signed, unsigned and floating numbers apart) and value.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/json/value.hpp"

namespace qx::core::json {

Value from_nlohmann(const nlohmann::json& value);
nlohmann::json to_nlohmann(const Value& value);

}  // namespace qx::core::json
