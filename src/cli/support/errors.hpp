// Errors of the command layer's shared helpers. A helper's failure reaches
// the user as a plain message ("bundle directory must be empty: x"), the
// operating system's own text for file failures and the JSON reader's message
// (with its position) for unreadable documents; the program-wide error keeps
// its display text ("Validation error: ...") for every other library failure.
#pragma once

#include <expected>
#include <string>

#include "core/error.hpp"
#include "core/error_chain.hpp"

namespace qx::cli::support {

template <class T>
using CmdResult = std::expected<T, core::ErrorChain>;

// Io and Json errors as their bare text; other kinds with their display text.
inline core::ErrorChain chain_from(const core::CoreError& e) { return core::ErrorChain::from_bare(e); }

inline std::unexpected<core::ErrorChain> cmd_fail(std::string message) {
  return std::unexpected(core::ErrorChain(std::move(message)));
}
inline std::unexpected<core::ErrorChain> cmd_fail(const core::CoreError& e) { return std::unexpected(chain_from(e)); }

}  // namespace qx::cli::support
