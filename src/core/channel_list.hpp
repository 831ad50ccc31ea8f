// A list of channel names as a user gives it: a comma-separated option
// (`--fit-regions a,b`), a list of a specification or of a document. Each
// name is taken without the white space around it (`a, b` quoted as one
// value is `a` and `b`), and an empty name is refused wherever such a list
// is read: a trailing comma, two commas in a row, or `a, b` given as two
// shell words (`a,` and `b`) would otherwise pass as a channel that is
// none, or be dropped without a word.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qx::core {

// The names without their surrounding white space, in the order given, or
// a validation error for the first empty one: "<what>: entry K of N is an
// empty channel name (given: `a`, ``, `b`); name the channels joined by
// commas, without empty entries (`a,b`)".
CoreResult<std::vector<std::string>> channel_list(std::span<const std::string> given, std::string_view what);

}  // namespace qx::core
