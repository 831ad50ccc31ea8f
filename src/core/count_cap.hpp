// Caps on the counts a user gives (toys, resamples, scan points, scenarios,
// draws). A count sizes storage or a run time: without a cap a mistyped
// value ends in an allocation failure or a run that never ends. Each count
// has its cap written beside its option, and a value above it is refused
// before any work with one message form.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace qx::core {

// Validation "{name} must be <= {cap}, got {value}" when value > cap.
// `name` is the option or key as the user wrote it ("--n-toys",
// "fidelity_smoke.random_draws").
CoreResult<void> check_count_cap(std::string_view name, std::uint64_t value, std::uint64_t cap);

}  // namespace qx::core
