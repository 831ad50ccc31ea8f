// The failure value of the run pipeline's library: a message with its chain
// of causes, shown by the command layer after "Error: " with nothing added.
// Operating-system failures carry the system's own text.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "core/error.hpp"
#include "core/error_chain.hpp"

namespace qx::pipeline {

template <class T>
using Result = std::expected<T, core::ErrorChain>;

inline std::unexpected<core::ErrorChain> fail(std::string message) {
  return std::unexpected(core::ErrorChain(std::move(message)));
}

// "No such file or directory (os error 2)".
inline std::unexpected<core::ErrorChain> fail_os(const std::error_code& ec) {
  return fail(core::IoError::from_errno(ec.value()).message);
}

// A library error as users see it: I/O and JSON failures by their bare text,
// other kinds by their display text ("Validation error: ...").
inline core::ErrorChain chain_of(const core::CoreError& e) {
  if (e.kind() == core::CoreError::Kind::Io || e.kind() == core::CoreError::Kind::Json) {
    return core::ErrorChain(e.payload_text());
  }
  return core::ErrorChain::from(e);
}

}  // namespace qx::pipeline
