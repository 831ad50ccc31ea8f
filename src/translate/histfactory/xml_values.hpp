// The value rules of HistFactory XML attributes and texts: number and
// boolean attributes. Their white space (trimming, name lists) follows the
// lenient rules of core/unicode_space.hpp.
#pragma once

#include <optional>
#include <string_view>

namespace qx::translate::histfactory {

// The whole text as a decimal number: optional sign, digits with an optional
// decimal point, optional exponent, or inf / infinity / nan in any letter
// case; no surrounding white space. Anything else gives none.
std::optional<double> parse_number_text(std::string_view text);

// True exactly for "true" in any ASCII letter case.
bool parse_bool_text(std::string_view text);

// True exactly for "lumi" in any ASCII letter case: how a measurement may
// spell the luminosity parameter's name.
bool spells_lumi(std::string_view name);

}  // namespace qx::translate::histfactory
