// The writers of command results: a JSON value or a finished text, to the
// file named by the command's output option or, without one or with the
// name "-", to standard output. Files are written whole (temporary file and rename), so a failed
// write never leaves a partial result behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json/value.hpp"

#include "core/error.hpp"
#include "core/files.hpp"

namespace qx::cli::support {

// The value pretty-printed (two-space indentation, keys sorted at every
// level): the whole content of the file with no trailing line feed, or on
// standard output followed by one line feed. A file name with an image
// extension (png, jpg, jpeg, svg, pdf in any letter case) draws a warning
// first; the JSON is still written.
core::CoreResult<void> write_json_output(const std::optional<std::filesystem::path>& path, const core::json::Value& value);

// A JSON document already rendered in the pretty layout (typed documents
// keep their declared member order), written like write_json_output: the
// image-extension warning, the file without a trailing line feed, standard
// output with one.
core::CoreResult<void> write_pretty_json_text(const std::optional<std::filesystem::path>& path, std::string_view text);
// The same for a document handed over in pieces (see core::TextProducer),
// which never needs to be whole in memory.
core::CoreResult<void> write_pretty_json_pieces(const std::optional<std::filesystem::path>& path,
                                                const core::TextProducer& produce);

// The text unchanged: the whole content of the file, or on standard output
// with nothing added.
core::CoreResult<void> write_text_output(const std::optional<std::filesystem::path>& path, std::string_view text);

// Whether an output option names standard output: exactly "-", as for
// every output option (a file named "-" is written as "./-").
bool names_standard_output(const std::filesystem::path& path);
// The file an output option names: none for standard output (absent or "-").
std::optional<std::filesystem::path> file_target(const std::optional<std::filesystem::path>& path);
// A --json-metrics path: the same as file_target.
std::optional<std::filesystem::path> metrics_target(const std::optional<std::filesystem::path>& path);

// The lower-cased extension of the final path component when it names an
// image format the JSON writers should not be given, else empty.
std::string image_extension(const std::filesystem::path& path);

// Prints bytes to standard output and flushes; fails with the system's error.
core::CoreResult<void> print_stdout(std::string_view text);

}  // namespace qx::cli::support
