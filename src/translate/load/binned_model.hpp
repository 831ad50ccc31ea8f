// The one way from the text of a binned model document to its model: the
// format is recognised from the text (detect/detect.hpp) and the model built
// by that format's reader, a pyhf workspace with the interpolation codes the
// caller chooses, an HS3 document or a simplified likelihood always with
// NormSys code1 / HistoSys code0. Callers that need the pyhf workspace
// itself, or only want to refuse the other formats, use the pyhf-only
// entries below. Nothing here fits.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error_chain.hpp"
#include "model/model.hpp"
#include "translate/pyhf/workspace.hpp"

namespace qx::translate {

template <class T>
using LoadResult = std::expected<T, core::ErrorChain>;

// What differs between the callers of load_binned_model.
struct BinnedModelSettings {
  // The interpolation codes of a pyhf workspace, and of a text of no
  // recognised format (read as a pyhf workspace).
  model::NormSysInterp normsys = model::NormSysInterp::Code1;
  model::HistoSysInterp histosys = model::HistoSysInterp::Code0;
  // Put before the HS3 import's own message when it fails.
  std::string hs3_failure_prefix;
  // The message a simplified-likelihood document is refused with; none
  // when the caller takes such documents.
  std::optional<std::string> simplified_refusal;
  // Refuses a model without channels: it has no bins, so every fit of it
  // would "converge" at its initial values and every test report on nothing.
  bool require_channels = false;
  // Logs the detected format of HS3 and simplified-likelihood texts at INFO.
  bool log_format = false;
};

// The interpolation codes of a pyhf workspace: NormSys code4 / HistoSys
// code4p under the ROOT defaults, else code1 / code0.
std::pair<model::NormSysInterp, model::HistoSysInterp> pyhf_interp_codes(bool root_defaults);

// Where the nuisance parameters of a model read from a simplified-likelihood
// document come from: callers that name parameters to the user warn that
// these are reduced coordinates, not the source's systematics.
struct SimplifiedOrigin {
  bool covariance_form = false;  // the uncertainty model is a covariance
  std::string source_format;     // the document's metadata source_format
};

// A model with what its document said about the model's origin.
struct LoadedBinnedModel {
  model::HistFactoryModel model;
  // Set when the document was a simplified likelihood.
  std::optional<SimplifiedOrigin> simplified;
};

// The model of the document `text`, as load_binned_model, with its origin.
LoadResult<LoadedBinnedModel> load_binned_document(std::string_view text, const BinnedModelSettings& settings);

// The model of the document `text`. Errors keep the step's own text: the
// reader's message (with its position) for a document that does not read,
// the builder's display text for a model that cannot be built, the HS3
// import's display text after `hs3_failure_prefix`.
LoadResult<model::HistFactoryModel> load_binned_model(std::string_view text, const BinnedModelSettings& settings);

// The model of a pyhf workspace under the settings' interpolation codes and
// channel rule.
LoadResult<model::HistFactoryModel> binned_model_from_workspace(const pyhf::Workspace& workspace,
                                                                const BinnedModelSettings& settings);

// The messages a caller that takes only pyhf workspaces refuses the other
// recognised formats with.
struct PyhfOnlyRefusals {
  std::string hs3;
  std::string simplified;
};

// "`{command}` requires pyhf JSON input; HS3 is not supported for this
// command", and the same for "simplified-likelihood JSON".
PyhfOnlyRefusals pyhf_only_refusals(std::string_view command);

// Refuses an HS3 or simplified-likelihood text; a pyhf workspace and a text
// of no recognised format pass (whether it reads as a workspace is for the
// reader to say).
LoadResult<void> require_pyhf_format(std::string_view text, const PyhfOnlyRefusals& refusals);

// require_pyhf_format, then the workspace read from `text`.
LoadResult<pyhf::Workspace> load_pyhf_workspace(std::string_view text, const PyhfOnlyRefusals& refusals);

}  // namespace qx::translate
