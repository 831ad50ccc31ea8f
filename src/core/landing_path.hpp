// Where a path a command writes to will land. A command makes the missing
// directories on the way to its outputs, so "nowhere/../ws.json" names
// ws.json once "nowhere" exists, although nothing can be looked up there
// before the run. Every comparison of an output with an input, and every
// rule about what a destination holds, is made on this path.
#pragma once

#include <filesystem>

namespace qx::core {

// `path` unchanged while it can be looked up (links not followed): the
// system resolves it now as the write will. Otherwise the deepest existing
// ancestor made absolute with its links resolved, and the rest of the path
// applied to it lexically, as directories created there will resolve it:
// "nowhere/../ws.json" becomes "<cwd>/ws.json".
std::filesystem::path landing_path(const std::filesystem::path& path);

}  // namespace qx::core
