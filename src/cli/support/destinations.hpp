// The places a command will write, checked before it does any work: a
// command that fits for an hour and then cannot write its result, or writes
// its result and then refuses its bundle, has lost the user's time or left
// half of what was asked for. Nothing is created or written here; the
// checks only look.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/support/errors.hpp"

namespace qx::cli::support {

struct OutputDestinations {
  std::optional<std::filesystem::path> output;        // --output: a file, or standard output when absent
  std::optional<std::filesystem::path> json_metrics;  // --json-metrics: a file, "-" for standard output
  std::optional<std::filesystem::path> bundle;        // --bundle: a directory to create or fill
};

// A file destination can be written when it is not a directory, and either
// exists (a device or FIFO is written in place; a regular file needs to be
// writable, or its directory to be) or its directory exists and is writable.
// A symbolic link is judged by what it points to. `option` names the option
// in messages ("--output").
CmdResult<void> check_file_destination(std::string_view option, const std::filesystem::path& path);

// A bundle directory can be written when it is an empty, writable directory,
// or is absent and its nearest existing ancestor is a writable directory; a
// symbolic link ("bundle path is a symbolic link: ") is refused.
// Refusals keep the texts "bundle path exists but is not a directory: " and
// "bundle directory must be empty: " followed by the path.
CmdResult<void> check_bundle_destination(const std::filesystem::path& dir);

// A directory a command creates (with its missing parents) or writes files
// into: when it exists (links followed) it must be a writable directory in
// which each of `files` passes check_file_destination; when it is absent,
// its nearest existing ancestor must be a writable directory, and it must
// not be a dangling symbolic link. Messages start with `option` and the
// quoted path ("--out-dir 'x': exists but is not a directory").
CmdResult<void> check_directory_destination(std::string_view option, const std::filesystem::path& dir,
                                            std::span<const std::string_view> files);

// Every destination of a command, in this order: --output, --json-metrics
// (unless "-"), --bundle, then their relations: --output and --json-metrics
// must not name the same file (the second write would replace the first),
// and neither may lie inside the bundle directory (which must stay empty
// until the bundle is written).
CmdResult<void> check_output_destinations(const OutputDestinations& destinations);

}  // namespace qx::cli::support
