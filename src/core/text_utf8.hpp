// UTF-8 well-formedness of byte strings (file texts, paths), and their lossy
// decoding.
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

}  // namespace qx::core
