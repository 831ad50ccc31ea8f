// The value rules of HistFactory XML attributes and texts: Unicode white
// space, trimming, name lists, number and boolean attributes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::translate::histfactory {

// The code point of the UTF-8 sequence that starts `text` and its length in
// bytes; length 0 when the bytes do not start a well-formed sequence.
std::pair<char32_t, std::size_t> decode_utf8_char(std::string_view text);

// Length in bytes of the Unicode white-space character that starts `text`
// (UTF-8), or 0 when it starts with anything else.
std::size_t leading_space_length(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// `text` split at runs of Unicode white space, empty pieces dropped.
std::vector<std::string> split_unicode_space(std::string_view text);

// The whole text as a decimal number: optional sign, digits with an optional
// decimal point, optional exponent, or inf / infinity / nan in any letter
// case; no surrounding white space. Anything else gives none.
std::optional<double> parse_number_text(std::string_view text);

// True exactly for "true" in any ASCII letter case.
bool parse_bool_text(std::string_view text);

}  // namespace qx::translate::histfactory
