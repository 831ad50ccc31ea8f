// UTF-8 well-formedness of byte strings (file texts, paths).
#pragma once

#include <string_view>

namespace qx::core {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence.
bool is_well_formed_utf8(std::string_view bytes);

}  // namespace qx::core
