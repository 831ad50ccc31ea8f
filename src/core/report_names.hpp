// The closed name lists a report's options and documents choose from: the
// sample palettes the renderer draws in and the grouping policies of the
// uncertainty breakdown. The command line, the run specifications and the
// plot configuration all check against these, so a misspelt name is refused
// wherever it is written instead of drawing in the default palette or
// grouping by the first policy under another name.
#pragma once

#include <string_view>

namespace qx::core {

inline constexpr std::string_view kPaletteNames[] = {"hep2026", "tableau10", "atlas_wong", "cms_petroff6"};
inline constexpr std::string_view kUncertaintyGroupings[] = {"prefix_1", "category_v1"};

}  // namespace qx::core
