// The decimal floating-point literal of table cells and option values: an
// optional sign, digits with an optional decimal point (at least one digit on
// either side), an optional exponent (e or E, optional sign, digits), or the
// words inf, infinity and nan in any letter case after the optional sign. The
// whole text is the literal; no white space is skipped.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qx::core {

// The value of the literal, correctly rounded (beyond the double range:
// infinity or zero). Failures carry the reason as users see it:
// "cannot parse float from empty string" or "invalid float literal".
std::expected<double, std::string> parse_float_literal(std::string_view text);

}  // namespace qx::core
