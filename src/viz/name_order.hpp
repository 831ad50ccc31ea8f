// Internal: the order of parameter names in the pulls and gammas artifacts.
// Names compare as text, except that a bin index in brackets at the end
// compares as a number, so that a stat gamma's bins run [0], [1], ...,
// [9], [10] instead of [0], [1], [10], [11], ..., [2].
#pragma once

#include <string_view>

namespace qx::viz {

// True when `a` comes before `b`: by the text before a trailing "[N]",
// then by N (a name without an index first), then by the whole text.
bool name_before(std::string_view a, std::string_view b);

}  // namespace qx::viz
