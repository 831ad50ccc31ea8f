// The natural order of file names: runs of digits compare by their numeric
// value, so "m200.json" comes before "m1000.json" (and "m2" before "m10");
// other characters compare bytewise. Names equal in that order (e.g. "m01"
// and "m1") fall back to their byte order, so the order is total.
#pragma once

#include <string_view>

namespace qx::cli::support {

bool natural_less(std::string_view a, std::string_view b);

}  // namespace qx::cli::support
