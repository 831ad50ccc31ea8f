// The TREx text configuration made from the YAML form of an analysis
// specification (inputs.trex_config_yaml): the same lines of "Key: value"
// that a TREx text file holds, so that the rest of the run treats both forms
// alike. The conversion reads no files; paths are written as they stand.
//
// Form: lines end with a single LF; global lines, then one block per region
// (closed by an EndRegion line), sample and systematic (NTUP), each followed
// by one empty line. A value is
// written quoted (quote_trex_value), trimmed of Unicode white space, as a
// list (items as they stand, joined by ", "), or as a number (shortest
// round-trip digits, never an exponent; "NaN", "inf", "-inf").
//
// Every value written must keep to its line: a value that still holds a
// line break or another control character once trimmed or quoted is refused
// with "{field} must not contain line breaks or other control characters",
// the field named by its path in the specification
// (inputs.trex_config_yaml.regions[0].selection). Expressions (variable,
// selection, weights) are written trimmed as they stand when the TREx reader
// gives them back unchanged; one holding a comment mark ("#", "//", "%" after
// white space) or enclosed in quotes is written between double quotes with
// its backslashes and double quotes escaped, and one that still would not
// read back is refused with "{field} cannot be written to the TREx text
// without changing it: {value}".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/trex_yaml.hpp"
#include "pipeline/result.hpp"

namespace qx::pipeline {

// The whole text, or the first failure; never a partial text.
Result<std::string> trex_yaml_to_config_text(const config::TrexConfigYamlInputs& inputs);

// The value trimmed, then unchanged when it holds no white space and no
// "#", else between double quotes, else (it holds a double quote) between
// single quotes. Fails with "value cannot be empty" and "cannot safely quote
// value containing both single and double quotes: {debug form}".
Result<std::string> quote_trex_value(std::string_view value);

// The repeated name that sorts first in byte order, or none.
std::optional<std::string> find_duplicate_name(std::span<const std::string> names);

// The number as written in the text: 50, 100.5, 0.98, 0.0000001, NaN, inf.
std::string trex_number_text(double x);

}  // namespace qx::pipeline
