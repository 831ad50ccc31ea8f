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

// A file a command writes, as messages name it: "--output 'r.json'" for an
// option, "the fit.json of --out-dir 'out'" for a file a command writes into
// a directory.
struct WrittenFile {
  std::string label;
  std::filesystem::path path;
  std::string option;  // the option that names the file or its directory ("--output", "--out-dir")
  // Checked as a file destination before the run (check_file_destination):
  // --output and --json-metrics, whose directory must exist; the other
  // files are only compared (a helper may create their directories).
  bool check_destination = false;
  // The writer replaces a symbolic link at the path by the file (a
  // directory moved into place) instead of writing where it points: a link
  // there is then no file the command would replace.
  bool replaces_links = false;
  // The command reads the file's earlier version itself before it replaces
  // it (a lock file it updates): compared with the command's other inputs,
  // but a read of it is no read of an output.
  bool updated = false;
  // A file the command writes into a directory an option names
  // (file_written_into): the directory's own checks judge its place.
  bool into_directory = false;
};

// The file `name` (a relative path) that a command writes into the
// directory `dir` its option `option` names, labelled "the {name} of
// {option} '{dir}'".
WrittenFile file_written_into(std::string_view option, const std::filesystem::path& dir, std::string_view name,
                              bool replaces_links = false);

struct OutputDestinations {
  std::vector<WrittenFile> files;                     // every file the command writes, "-" left out
  std::optional<std::filesystem::path> bundle;        // --bundle: a directory to create or fill
  std::vector<ReadFile> inputs;                       // what the command reads ("-": standard input)
  std::vector<std::string> to_standard_output;        // the documents bound for standard output
};

// A file destination can be written when it is not a directory, and either
// exists (a stream such as a terminal, a pipe behind /dev/stdout, a FIFO or
// /dev/null is written in place; a regular file is replaced whole, so the
// file and its directory must both be writable, judged as open(2) would) or
// its directory exists and is writable. A symbolic link is judged by what it
// points to. `option` names the option
// in messages ("--output").
CmdResult<void> check_file_destination(std::string_view option, const std::filesystem::path& path);

// A file whose directories a command may create has a place when no
// directory stands at its path and its nearest existing ancestor is a
// writable directory (links followed, judged where it lands): otherwise the
// write would fail only once the command's work is done. Messages start with
// the file's label ("{label}: is a directory, not a file").
CmdResult<void> check_file_place(const WrittenFile& f);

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

// Whether the file `file` would be written inside the directory `dir` (or
// be `dir`), both taken where they land (core/landing_path.hpp).
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& dir);

// Whether writing `f` leaves whatever its path names untouched: a symbolic
// link its writer replaces instead of following.
bool replaces_only_a_link(const WrittenFile& f);

// Refuses the first of `files` that is one of `inputs` (the same file, links
// followed, or while neither exists the same path; "-" as an input is what
// standard input is): "{label} is the file {option} '{path}' that the
// command reads; writing there would replace it". A file whose writer
// replaces a symbolic link at its path is not compared while a link is there.
CmdResult<void> check_not_inputs(std::span<const WrittenFile> files, std::span<const ReadFile> inputs);

// Every destination of a command, in this order: at most one document on
// standard output, at most one input read from standard input, each file
// named by an option (check_file_destination), a place for every other file
// an option names (check_file_place), --bundle, then their
// relations: no file written may be a file the command reads (unless the
// command rewrites its input and the file is --output), no two files
// written may be the same file (the second write would replace the first),
// and none may lie inside the bundle directory (which must stay empty until
// the bundle is written). "-" as an input is compared as what standard input
// is.
CmdResult<void> check_output_destinations(const OutputDestinations& destinations);

}  // namespace qx::cli::support
