// UTF-8 well-formedness of byte strings (file texts, paths), their lossy
// decoding, and Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace qx::core {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence.
bool is_well_formed_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence (an invalid
// byte, or the valid start of a sequence that breaks off) replaced by one
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Length of the longest well-formed UTF-8 prefix of `bytes` (its size when the
// whole text is well-formed).
std::size_t utf8_valid_up_to(std::string_view bytes);

// `text` as a message shows what a user wrote (an expression, a name): whole
// when it has at most `max_bytes` bytes, else its first characters within
// that many bytes followed by "... (N bytes)", so that a message never
// echoes a document back.
std::string text_excerpt(std::string_view text, std::size_t max_bytes = 120);

// True for the characters of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without Unicode white space at either end (bytes that are not
// well-formed UTF-8 are kept).
std::string_view trim_unicode(std::string_view text);

}  // namespace qx::core
