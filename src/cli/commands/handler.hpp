// What every command handler returns and receives besides its record: success
// or an error chain (printed once by the entry, exit code 1), and the optional
// bundle directory of the global --bundle.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "core/error_chain.hpp"

namespace qx::cli::commands {

using HandlerResult = std::expected<void, core::ErrorChain>;
using BundleDir = std::optional<std::filesystem::path>;

}  // namespace qx::cli::commands
