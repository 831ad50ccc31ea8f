// The process exit codes, in one place.
#pragma once

namespace qx::cli {

enum class ExitCode : int {
  Success = 0,  // the command succeeded, or help/version was printed
  Failure = 1,  // the command failed; its error chain was printed
  Usage = 2,    // a command-line error, or a bare group's help
  Panic = 101,  // an unexpected exception reached the entry
};

}  // namespace qx::cli
