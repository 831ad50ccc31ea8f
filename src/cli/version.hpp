// The program's name and version as it reports them.
#pragma once

#include "cli/commands/handler.hpp"

namespace qx::cli {

extern const char kProgramName[];  // "tarvelin"
extern const char kVersion[];      // "0.10.1"

namespace args {
struct Version;
}  // namespace args

// `version`: "tarvelin 0.10.1" on standard output.
commands::HandlerResult print_version(const args::Version&);

}  // namespace qx::cli
