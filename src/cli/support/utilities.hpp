// Small routines the command handlers share: directory walks with their
// filters, whole-file writes, path texts, list parsers of option values,
// label builders, and the loading of the workspaces of `combine`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

#include "cli/support/errors.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::cli::support {

// ---- files, directories and paths

// An open directory listing; entries that cannot be read are skipped.
class DirListing {
 public:
  explicit DirListing(std::filesystem::directory_iterator it) : it_(std::move(it)) {}
  // The next readable entry, or none at the end.
  std::optional<std::filesystem::directory_entry> next();

 private:
  std::filesystem::directory_iterator it_;
};

// Opens a listing, or fails with "cannot read the directory {dir}: " and
// the system's error.
CmdResult<DirListing> read_dir_owned(const std::filesystem::path& dir);
// The next entry whose extension (the text after the last dot of the file
// name; a leading dot does not count) is exactly "json". Directories are not
// told apart from files.
std::optional<std::filesystem::path> next_json_file_in_dir(DirListing& listing);
// True when the file name's extension is exactly `ext`, by the rule above.
bool has_extension(const std::filesystem::path& path, std::string_view ext);

// Writes the bytes as the whole file (temporary file and rename).
CmdResult<void> write_owned_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
CmdResult<void> write_owned_bytes_to_owned_path(std::filesystem::path path, std::vector<std::uint8_t> bytes);
// The path as a JSON string; "path contains invalid UTF-8 characters" else.
CmdResult<core::json::Value> path_to_value(const std::filesystem::path& path);

// ---- value builders and parsers

std::vector<std::string> observation_labels(std::size_t n);  // "y[0]", "y[1]", ...
std::vector<std::string> state_labels(std::size_t n);        // "x[0]", "x[1]", ...
std::vector<std::string> trimmed_string_set(std::span<const std::string> texts);

// Comma-separated numbers, each piece trimmed; an empty or unreadable piece
// fails with "invalid eval horizon: '{}'" / "invalid period boundary: '{}'".
CmdResult<std::vector<double>> parse_eval_horizons(std::string_view text);
CmdResult<std::vector<double>> parse_period_boundaries(std::string_view text);

// Reads and parses every workspace in order: "failed to read {}: {}",
// "failed to parse {}: {}" and, for a damaged modifier of a known kind,
// "invalid workspace {}: {}" for the first input that fails.
CmdResult<std::vector<std::pair<std::size_t, translate::pyhf::Workspace>>> load_workspaces(
    std::span<const std::filesystem::path> paths);

// ---- error contexts

// A new error whose message is `message` and whose cause chain is `cause`.
core::ErrorChain with_context(core::ErrorChain cause, std::string message);

}  // namespace qx::cli::support
