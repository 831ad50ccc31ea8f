// Version of the program as it reports itself.
#include "cli/version.hpp"

#include <cstdio>

namespace qx::cli {
extern const char kProgramName[] = "tarvelin";
extern const char kVersion[] = "0.10.1";

commands::HandlerResult print_version(const args::Version&) {
  std::fprintf(stdout, "%s %s\n", kProgramName, kVersion);
  std::fflush(stdout);
  return {};
}

}  // namespace qx::cli
