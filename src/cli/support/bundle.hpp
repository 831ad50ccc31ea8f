// The --bundle reproducibility bundle: a copy of the input (and, for a pyhf
// workspace, its model and data parts), the result, the run record
// "meta.json" and "manifest.json" with the size and SHA-256 of every file.
// Written at the end of a successful command, into a new or empty directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"

#include "cli/support/errors.hpp"
#include "core/error.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::cli::support {

// Writes the bundle into `dir` (created with its parents when missing).
// Refuses a path that is not a directory ("bundle path exists but is not a
// directory: ") and a directory with any entry ("bundle directory must be
// empty: "), before writing anything. The input's bytes are those the
// command read (see kept_inputs.hpp), not a second read. A failure part-way
// removes what was written, leaving the directory absent or empty again.
CmdResult<void> write_repro_bundle(const std::filesystem::path& dir, std::string_view command_id,
                                   const core::json::Value& args, const std::filesystem::path& input,
                                   const core::json::Value& result);

// The same with the result already written as pretty JSON text.
CmdResult<void> write_repro_bundle_text(const std::filesystem::path& dir, std::string_view command_id,
                                        const core::json::Value& args, const std::filesystem::path& input,
                                        std::string_view result_text);

// The same for a command that reads no file: no input copy, and the run
// record holds "input": null.
CmdResult<void> write_repro_bundle_text_without_input(const std::filesystem::path& dir, std::string_view command_id,
                                                      const core::json::Value& args, std::string_view result_text);


// The model part ("channels", "measurements", "version" when present, in
// this order) and the data part ("observations" sorted by name) of input
// bytes that read as a pyhf workspace; none otherwise.
std::optional<std::pair<std::string, std::string>> split_workspace_for_bundle(std::span<const std::uint8_t> input);

// The model part of a workspace as pretty JSON text.
core::CoreResult<std::string> write_model_spec_json(std::span<const translate::pyhf::Channel> channels,
                                                    std::span<const translate::pyhf::Measurement> measurements,
                                                    const std::optional<std::string>& version);

// Short commit id of the working directory from `git rev-parse --short HEAD`;
// none when git cannot be run or fails.
std::optional<std::string> current_git_revision();

// Operating system and processor architecture joined by "/" ("linux/x86_64").
std::string platform_name();

core::CoreResult<std::uint64_t> file_size(const std::filesystem::path& path);

}  // namespace qx::cli::support
