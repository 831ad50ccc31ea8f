// Names a reader does not know: the closest known name to suggest, and the
// one message every reader gives for a key, element or attribute it refuses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::core {

// Edit distance with adjacent transpositions (optimal string alignment),
// compared byte by byte; letter case counts as a difference of one.
std::size_t name_distance(std::string_view a, std::string_view b);

// The two names are equal but for the letter case of ASCII letters.
bool same_ignoring_case(std::string_view a, std::string_view b);

// The known name closest to `name`, where it is close enough to be a slip:
// a distance of at most a third of the longer name, rounded up (at least 1), or the same
// name in another letter case. Ties go to the earlier name of `known`.
std::optional<std::string> nearest_name(std::string_view name, std::span<const std::string_view> known);

// "unknown <what> `name` (did you mean `near`?)", or, where no known name is
// close, "unknown <what> `name` (expected one of `a`, `b`, ...)"; with no
// known names at all, "unknown <what> `name`". `what` is "key", "element",
// "attribute", ...
std::string unknown_name_message(std::string_view what, std::string_view name,
                                 std::span<const std::string_view> known);

// None when `name` is one of `known` (exactly); otherwise the
// unknown_name_message refusing it.
std::optional<std::string> unknown_name_among(std::string_view what, std::string_view name,
                                              std::span<const std::string_view> known);

}  // namespace qx::core
