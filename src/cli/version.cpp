// Version of the program as it reports itself.
#include "cli/version.hpp"

namespace qx::cli {
extern const char kProgramName[] = "tarvelin";
extern const char kVersion[] = "0.10.1";
}  // namespace qx::cli
