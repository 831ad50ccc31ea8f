// Turning the --input path of a binned command into a ready model: the text
// is read once, its format recognised,
// and the model built with the interpolation codes of the format and of
// --interp-defaults (pyhf workspaces: root gives NormSys code4 / HistoSys
// code4p, pyhf gives code1 / code0; other formats always code1 / code0).
#pragma once

#include <filesystem>
#include <utility>

#include "cli/support/errors.hpp"
#include "core/input_open.hpp"
#include "model/model.hpp"
#include "translate/load/binned_model.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::cli::support {

// Accepts a pyhf workspace, an HS3 document or a simplified-likelihood
// document. Logs "loading workspace" (path) and "workspace loaded"
// (parameters) at INFO. Errors: the system's read error, the JSON reader's
// message, the model builder's error, unchanged; an HS3 document's failure
// as "HS3 loading failed: " and the import's own text; a model without
// channels (nothing to fit) is refused. The model carries the command's
// parity mode to its kernels. A file found in a folder rather than named by
// the user is read with ReadSource::RegularFileOnly.
CmdResult<model::HistFactoryModel> load_model_from_input(const std::filesystem::path& input, bool parity,
                                                         bool interp_root,
                                                         core::ReadSource source = core::ReadSource::FileOrStream);

// load_model_from_input (parity off), keeping what a simplified-likelihood
// document said about the origin of its parameters.
CmdResult<translate::LoadedBinnedModel> load_document_from_input(const std::filesystem::path& input,
                                                                 bool interp_root);

// Accepts only a pyhf workspace (parity is never switched on here) and hands
// back the workspace beside its model.
CmdResult<std::pair<translate::pyhf::Workspace, model::HistFactoryModel>> load_pyhf_model(
    const std::filesystem::path& input, bool interp_root);

// Builds the model of a document's text only for the model's checks (bin
// counts of samples and observations, the lengths of modifier data, types
// of modifiers, ...): fails with the very error load_model_from_input gives
// for the same text (naming `input`), and keeps nothing on success.
CmdResult<void> check_model_text(std::string_view text, const std::filesystem::path& input);

// The error of a model that does not load, naming the file it came from;
// the reader's own message (with its position) follows as the cause.
core::ErrorChain naming_input(core::ErrorChain cause, const std::filesystem::path& input);

// Refuses a model whose parameter of interest no modifier uses: the
// likelihood does not depend on it, so a test of it would report a verdict
// on nothing. A model without a parameter of interest passes (the tests
// refuse it with their own message).
CmdResult<void> require_tested_poi(const model::HistFactoryModel& model);

// The same for a fit: the likelihood is flat along the parameter of
// interest, so its best-fit value and uncertainty would mean nothing.
CmdResult<void> require_fitted_poi(const model::HistFactoryModel& model);

}  // namespace qx::cli::support
