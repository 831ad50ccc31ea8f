// The shared failure of handlers that are not built yet.
#include "cli/commands/handler.hpp"

#include <string>

#include "core/error.hpp"

namespace qx::cli::commands {

HandlerResult not_built(std::string_view command) {
  return std::unexpected(core::ErrorChain::from(core::CoreError::not_implemented(std::string(command))));
}

}  // namespace qx::cli::commands
