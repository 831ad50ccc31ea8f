// Path rules of the run pipeline. A specification's relative paths are
// taken relative to the directory of the specification file; nothing is made
// canonical and no ".." is folded. Paths reach messages and documents as
// their display text (invalid UTF-8 replaced by U+FFFD).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx::pipeline {

// The path's text for messages, with each ill-formed UTF-8 sequence replaced
// by U+FFFD.
std::string display(const std::filesystem::path& path);

// The parent of `path`: empty for a bare file name (so that what is joined
// onto it stays relative to the working directory), none when the path has
// no parent at all (empty, or a root alone). A trailing separator does not
// count as a component ("a/b/" has the parent "a").
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// parent_of, or "." when there is none.
std::filesystem::path parent_or_dot(const std::filesystem::path& path);

// The directory of the specification file the path names (parent_or_dot).
inline std::filesystem::path spec_dir_of(const std::filesystem::path& spec_path) { return parent_or_dot(spec_path); }

// An absolute path unchanged, any other joined onto `spec_dir`.
std::filesystem::path resolve_spec_path(const std::filesystem::path& spec_dir, const std::filesystem::path& path);

// Whether the path names an existing regular file (links followed; any
// failure to look counts as no).
bool is_existing_file(const std::filesystem::path& path);

// Why `path` is no existing regular file, for a message about `what`:
// "{what} not found: {path}" when nothing is there, "{what} is not a regular
// file: {path}" when something else is (a directory, a FIFO).
std::string missing_file_text(std::string_view what, const std::filesystem::path& path);
bool is_existing_dir(const std::filesystem::path& path);

}  // namespace qx::pipeline
