// Names a document lists that must each name something of what it is
// applied to (a channel to blind, a region a sample goes into, a parameter
// to fix): the first one that names nothing, refused with the closest known
// name and the names known.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::core {

// What a list names and what it is held against.
struct KnownNames {
  std::span<const std::string> names;  // the known names, in the order they are listed in messages
  std::string_view what;               // "channel", "sample", "parameter"
  std::string_view whose;              // "the model's", "the configuration's"
};

// "<where>: unknown <what> `x` (did you mean `y`?); <whose> <what>s are
// `a`, `b`" for the first of `listed` that is none of `known.names` (no
// suggestion where none is close; "none" for an empty list), or none when
// every name is known. `where` names the list ("execution.report.
// blind_regions[1]"); empty, the message starts with "unknown".
std::optional<std::string> unknown_listed_name(std::span<const std::string> listed, const KnownNames& known,
                                               std::string_view where);

// The message above for one name.
std::string unknown_name_among(std::string_view name, const KnownNames& known, std::string_view where);

}  // namespace qx::core
