// The failure of a check in the unbinned area: a Validation CoreError with
// the check's message.
#pragma once

#include <expected>
#include <string>

#include "core/error.hpp"

namespace qx::unbinned {

using core::invalid;

}  // namespace qx::unbinned
