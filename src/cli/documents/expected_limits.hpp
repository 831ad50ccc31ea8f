// The "exp_limit_notes" and "exp_limits" members of the limit results
// (`upper-limit`, each point of `mass-scan`): the five expected limits in
// band order, and beside them why a limit is missing, or both null.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace qx::core::json {
class PrettyWriter;
}

namespace qx::cli::documents {

// Writes the two keys (in that order, the byte order of the keys) and
// their values: `limits` (non-finite as null) and `notes` (null where the
// limit was found); both null without `limits`.
void write_expected_limits(core::json::PrettyWriter& w, const std::optional<std::array<double, 5>>& limits,
                           const std::array<std::optional<std::string>, 5>& notes);

}  // namespace qx::cli::documents
