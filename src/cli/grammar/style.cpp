// The colour decision for the parser's own output.
#include "cli/grammar/style.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qx::cli {

// Reads the environment on each call and the first match wins: NO_COLOR=1 beats CLICOLOR_FORCE=1,
// which beats CLICOLOR=0. An empty NO_COLOR counts as unset.
bool colour_for_fd(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour && *no_colour) return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force && *force && std::strcmp(force, "0") != 0) return true;
  const char* clicolor = std::getenv("CLICOLOR");
  if (clicolor && std::strcmp(clicolor, "0") == 0) return false;
  return isatty(fd) == 1;
}

}  // namespace qx::cli
