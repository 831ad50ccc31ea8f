// Terminal checks of the standard streams; see terminal.hpp.
#include "core/terminal.hpp"

#include <unistd.h>

namespace qx::core {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace qx::core
