// Slips in a Tide4 master report that would change what the validation
// report says without a word. The master report is written outside this
// program and may carry members this program does not read, so unknown names
// pass; what is refused is a member that looks like a suite result but would
// be read otherwise than written: a suite without a text "status" (a
// misspelt "status" drops a failing suite from the verdict; a suite is a
// member of a suite's name, or an object holding a member one letter from
// "status" or a suite's cases, report or reason; other objects are
// metadata),
// a status other than the four texts the suite runner writes ("FAIL" or
// "failed" would count as a pass), and, at the places the summary reads, a
// name one letter away from a name it reads ("parityy" for "parity" would
// count the case's delta as 0).
#pragma once

#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace qx::regulatory {

// The first such slip, as a message naming the member by its path; none when
// the report reads as written.
std::optional<std::string> tide4_slip(const core::json::Value& master_report);

}  // namespace qx::regulatory
