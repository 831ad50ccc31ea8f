// The program's name and version as it reports them.
#pragma once

namespace qx::cli {

extern const char kProgramName[];  // "tarvelin"
extern const char kVersion[];      // "0.10.1"

}  // namespace qx::cli
