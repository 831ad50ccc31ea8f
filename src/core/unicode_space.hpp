// Unicode white space in text read leniently: a UTF-8 sequence is decoded by
// its bit pattern alone (overlong forms and surrogates decode like any other
// sequence; only a broken pattern decodes to nothing), the way the readers of
// HistFactory XML, TREx configurations and command-line values have always
// split and trimmed their texts. core/text_utf8.hpp holds the strict forms.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::core {

// The code point of the UTF-8 sequence that starts `text` and its length in
// bytes; length 0 when the bytes do not start a sequence of a valid pattern.
std::pair<char32_t, std::size_t> decode_utf8_char(std::string_view text);

// Length in bytes of the Unicode white-space character that starts `text`
// (UTF-8), or 0 when it starts with anything else.
std::size_t leading_space_length(std::string_view text);

// `text` without Unicode white space at either end. Differs from
// trim_unicode (core/text_utf8.hpp) only on text that is not well-formed.
std::string_view trim_unicode_lenient(std::string_view text);

// `text` split at runs of Unicode white space, empty pieces dropped.
std::vector<std::string> split_unicode_space(std::string_view text);

}  // namespace qx::core
