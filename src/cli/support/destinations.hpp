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
#include <vector>

#include "cli/support/errors.hpp"

namespace qx::cli::support {

// A file a command reads, with the option that names it.
struct ReadFile {
  std::string option;
  std::filesystem::path path;
};

struct OutputDestinations {
  std::optional<std::filesystem::path> output;        // --output: a file, standard output when absent or "-"
  std::optional<std::filesystem::path> json_metrics;  // --json-metrics: a file, "-" for standard output
  std::optional<std::filesystem::path> bundle;        // --bundle: a directory to create or fill
  std::vector<ReadFile> inputs;                       // what the command reads
  std::vector<std::string> to_standard_output;        // the documents bound for standard output
  bool output_may_be_input = false;                   // --output may rewrite an input in place
};

// A file destination can be written when it is not a directory, and either
// exists (a stream such as a terminal, a pipe behind /dev/stdout, a FIFO or
// /dev/null is written in place; a regular file is replaced whole, so the
// file and its directory must both be writable, judged as open(2) would) or
// its directory exists and is writable. A symbolic link is judged by what it
// points to. `option` names the option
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

// Whether writing `output` would replace the file `input`: the same file
// (device and inode, links followed) or, while neither exists, the same
// path.
bool same_file(const std::filesystem::path& output, const std::filesystem::path& input);

// Every destination of a command, in this order: at most one document on
// standard output, --output and --json-metrics (unless "-"), --bundle, then
// their relations: neither output may be a file the command reads (unless
// the command rewrites its input and the output is --output), --output and
// --json-metrics must not name the same file (the second write would replace
// the first), and neither may lie inside the bundle directory (which must
// stay empty until the bundle is written).
CmdResult<void> check_output_destinations(const OutputDestinations& destinations);

}  // namespace qx::cli::support
