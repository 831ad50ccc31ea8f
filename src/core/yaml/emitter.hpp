// Writing a free-form JSON value (core/json/value.hpp) as one YAML document with
// libyaml's emitter, in block style with two-space indentation:
//
//   analysis:
//     name: TREx Config (job)
//     tags:
//     - trex-config
//   points: 21
//   start: 0.0
//   svg_dir: null
//
// Mapping keys come out in ascending byte order at every level (the order a
// JSON object keeps). null is written `null`, booleans `true`/`false`,
// integers in decimal, and reals always with a fraction ("0.0", "1.3",
// "1.0e-06" style exponents keep a ".0"), so that every number reads back
// with its own kind; non-finite reals are `.inf`, `-.inf` and `.nan`. A text
// that a plain scalar would turn into another kind ("null", "true", "21")
// is quoted; empty collections are written `{}` and `[]`. Lines are never
// folded. The loader of core/yaml/loader.hpp reads the text back into the
// same value.
#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json/value.hpp"

namespace qx::core::yaml {

// The document text, ending with a line feed. Fails (Validation) only with
// the emitter's own problem text.
CoreResult<std::string> emit_yaml(const json::Value& value);

}  // namespace qx::core::yaml
