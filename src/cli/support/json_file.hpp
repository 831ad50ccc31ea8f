// A JSON value written as a pretty-printed file of its own, with the parent
// directories made first: the reports and documents that commands write
// beside their main output.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json/value.hpp"

#include "core/error.hpp"

namespace qx::cli::support {

// Creates the path's parent directory with its missing ancestors (unless the
// parent is empty) and writes the value with two-space indentation, keys in
// byte order and no trailing line feed, as the whole file (temporary file and
// rename). The path "-" is standard output (the document and one line
// feed, no directory made). I/O failures carry the operating system's error
// after the path they concern.
core::CoreResult<void> write_json_pretty_file(const std::filesystem::path& path, const core::json::Value& value);
// write_json_pretty_file for a report that is written even when the command
// goes on to fail: refused (the file is left as it is) when it is a file the
// command has read, whose reading may be what failed. Nothing to do when
// either is absent.
core::CoreResult<void> write_report_file(const std::optional<std::filesystem::path>& path,
                                         const std::optional<core::json::Value>& value);
// The same for a document already written as pretty JSON text.
core::CoreResult<void> write_json_pretty_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace qx::cli::support
