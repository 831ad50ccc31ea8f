// YAML values handed on as free-form JSON values (core/json/value.hpp).
//
// null, booleans and strings carry over; integers carry over (non-negative
// as unsigned, negative as signed); a finite float carries over, a
// non-finite one becomes null. A sequence becomes an array, a mapping an
// object whose keys are texts: a string key as is, an integer key as its
// decimal text, a float key as the JSON number text ("1.5"), a boolean key
// as "true"/"false". When two keys give the same text, the later one wins.
// A tagged value becomes {"!Name": converted value}, the tag's own leading
// "!" dropped.
//
// Failures are JSON errors without a position (they display as the bare
// message): "key must be a string" for a null, sequence, mapping or tagged
// key, "float key must be finite (got NaN or +/-inf)" for a non-finite float
// key. The first failure ends the conversion.
#pragma once

#include <span>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/yaml/value.hpp"

namespace qx::core::yaml {

CoreResult<json::Value> yaml_to_value(const Value& value);

// The elements of a sequence converted in order into an array.
CoreResult<json::Value> yaml_sequence_to_value_array(std::span<const Value> sequence);

}  // namespace qx::core::yaml
