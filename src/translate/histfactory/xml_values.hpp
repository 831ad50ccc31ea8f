// The value rules of HistFactory XML attributes and texts: numbers and
// booleans, read whole. Their white space (trimming, name lists) follows the
// lenient rules of core/unicode_space.hpp.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qx::translate::histfactory {

// The whole text as a decimal number (core::parse_float_literal): optional
// sign, digits with an optional decimal point, optional exponent, or inf /
// infinity / nan in any letter case; no surrounding white space. Anything
// else gives none.
std::optional<double> parse_number_text(std::string_view text);

// An attribute value as a number: the literal of parse_number_text with XML
// white space (blank, tab, carriage return, line feed) allowed around it,
// as XML readers allow it. A failure carries the reason ("invalid float
// literal", "cannot parse float from empty string").
std::expected<double, std::string> parse_attribute_number(std::string_view text);

// An attribute value as a boolean: "true" or "false" in any ASCII letter
// case, XML white space allowed around it; anything else gives none.
std::optional<bool> parse_bool_text(std::string_view text);

// True for the XML white-space characters: blank, tab, carriage return,
// line feed.
bool is_xml_space(char c);

// The text without XML white space at either end.
std::string_view trim_xml_space(std::string_view text);

// True exactly for "lumi" in any ASCII letter case: how a measurement may
// spell the luminosity parameter's name.
bool spells_lumi(std::string_view name);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace qx::translate::histfactory
