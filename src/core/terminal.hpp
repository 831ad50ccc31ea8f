// Whether the program's streams reach a person at a terminal: what decides
// colour and other output meant for eyes only (a redirected log or a pipe
// gets plain text).
#pragma once

namespace qx::core {

// True when standard error is a terminal (isatty).
bool stderr_is_terminal();

}  // namespace qx::core
