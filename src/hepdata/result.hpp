// The failure value of the HEPData area: a message with its chain of causes,
// so that a context such as "failed to download HEPData bundle: <url>" keeps
// the client's or the operating system's own text as its cause.
#pragma once

#include <expected>
#include <string>

#include "core/error.hpp"
#include "core/error_chain.hpp"

namespace qx::hepdata {

template <class T>
using Result = std::expected<T, core::ErrorChain>;

inline std::unexpected<core::ErrorChain> fail_with(std::string message) {
  return std::unexpected(core::ErrorChain(std::move(message)));
}

// `message` with `cause` as its first cause.
inline core::ErrorChain with_cause(std::string message, core::ErrorChain cause) {
  return std::move(cause).context(std::move(message));
}

// The operating system's text for an errno value, as users see it:
// "No such file or directory (os error 2)".
inline std::string os_error_text(int err) { return core::IoError::from_errno(err).message; }

// A library error as the command shows it: I/O and JSON failures by their
// bare text, other kinds by their display text ("Validation error: ...").
inline core::ErrorChain chain_of(const core::CoreError& e) {
  if (e.kind() == core::CoreError::Kind::Io || e.kind() == core::CoreError::Kind::Json) {
    return core::ErrorChain(e.payload_text());
  }
  return core::ErrorChain::from(e);
}

}  // namespace qx::hepdata
