// The failure of a check in the unbinned area: a Validation CoreError with
// the check's message.
#pragma once

#include <expected>
#include <string>

#include "core/error.hpp"

namespace qx::unbinned {

inline std::unexpected<core::CoreError> invalid(std::string message) {
  return core::fail(core::CoreError::validation(std::move(message)));
}

}  // namespace qx::unbinned
