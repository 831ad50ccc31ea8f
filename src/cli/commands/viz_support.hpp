// Steps the viz handlers share: reading a --fit document, the checks the
// fit-based artifacts make before the alignment, and the closing sequence
// (the artifact, then the bundle).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/commands/handler.hpp"
#include "cli/documents/fit_result.hpp"
#include "cli/support/errors.hpp"
#include "core/json/value.hpp"
#include "model/model.hpp"

namespace qx::cli::commands {

// The whole file read as a fit result document: the system's error for an
// unreadable file, the JSON reader's message for a malformed one.
support::CmdResult<documents::FitResultJson> read_fit_document(const std::filesystem::path& path);

// "fit result missing `uncertainties` (required for <kind>)" for an empty
// uncertainty list.
support::CmdResult<void> require_uncertainties(const documents::FitResultJson& fit, std::string_view kind);

// The document's best-fit values lined up with the model's parameters.
support::CmdResult<std::vector<double>> aligned_bestfit(const model::HistFactoryModel& model,
                                                        const documents::FitResultJson& fit);

// Writes the artifact to the output file or standard output; then, with a
// bundle directory, builds the bundle's args record (which may fail, e.g. on
// a path that is not UTF-8) and writes the bundle. Nothing follows a failure.
HandlerResult write_viz_artifact(const std::optional<std::filesystem::path>& output, const core::json::Value& artifact,
                                 const BundleDir& bundle, std::string_view command_id,
                                 const std::filesystem::path& input,
                                 const std::function<support::CmdResult<core::json::Value>()>& bundle_args);
// The same for an artifact already written as pretty JSON text.
HandlerResult write_viz_artifact_text(const std::optional<std::filesystem::path>& output,
                                      std::string_view artifact_text, const BundleDir& bundle,
                                      std::string_view command_id, const std::filesystem::path& input,
                                      const std::function<support::CmdResult<core::json::Value>()>& bundle_args);

}  // namespace qx::cli::commands
