// From a document's text to its binned model; see binned_model.hpp.
#include "translate/load/binned_model.hpp"

#include "core/json/reader.hpp"
#include "core/log.hpp"
#include "translate/detect/detect.hpp"
#include "translate/hs3/convert.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/simplified/convert.hpp"

namespace qx::translate {

namespace {

constexpr std::string_view kTarget = "qx_translate::load";

std::unexpected<core::ErrorChain> failed(std::string message) {
  return std::unexpected(core::ErrorChain(std::move(message)));
}

std::unexpected<core::ErrorChain> failed(const core::CoreError& e) {
  return std::unexpected(core::ErrorChain::from_bare(e));
}

// The model, or the refusal of one without channels when the settings ask,
// or of a parameter whose bounds cannot be a range (reversed or NaN): the
// document's fault, refused where the document is read.
LoadResult<model::HistFactoryModel> checked(model::HistFactoryModel model, const BinnedModelSettings& settings) {
  if (settings.require_channels && model.channels().empty()) {
    return failed(core::CoreError::validation("the model has no channels: there are no bins to fit"));
  }
  const auto& parameters = model.parameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const auto [lo, hi] = parameters[i].bounds;
    if (lo <= hi) continue;
    return failed(core::CoreError::validation("Invalid bounds for parameter '" + parameters[i].name + "' (index " +
                                              std::to_string(i) + "): lo must not exceed hi and neither may be NaN"));
  }
  return model;
}

LoadResult<model::HistFactoryModel> from_hs3(std::string_view text, const BinnedModelSettings& settings) {
  if (settings.log_format) core::log::info(kTarget, "detected HS3 format");
  auto model = hs3::hs3_to_workspace(text, std::nullopt, std::nullopt, model::NormSysInterp::Code1,
                                     model::HistoSysInterp::Code0);
  if (!model) return failed(settings.hs3_failure_prefix + model.error().to_string());
  return checked(std::move(*model), settings);
}

LoadResult<LoadedBinnedModel> from_simplified(std::string_view text, const BinnedModelSettings& settings) {
  if (settings.simplified_refusal) return failed(*settings.simplified_refusal);
  if (settings.log_format) core::log::info(kTarget, "detected simplified-likelihood format");
  auto doc = simplified::SimplifiedLikelihoodWorkspace::from_json(text);
  if (!doc) return failed(doc.error());
  auto workspace = simplified::simplified_to_workspace(*doc);
  if (!workspace) return std::unexpected(core::ErrorChain::from(workspace.error()));
  BinnedModelSettings codes = settings;
  codes.normsys = model::NormSysInterp::Code1;
  codes.histosys = model::HistoSysInterp::Code0;
  auto model = binned_model_from_workspace(*workspace, codes);
  if (!model) return std::unexpected(std::move(model.error()));
  return LoadedBinnedModel{std::move(*model), SimplifiedOrigin{doc->uncertainty_model.covariance() != nullptr,
                                                               doc->metadata.source_format}};
}

// Whether a document that is recognised as no format and does not read as
// a workspace holds more of the top-level keys of an HS3 document than of a
// workspace: one whose "distributions" or "hs3_version" key is misspelt, or
// one whose text breaks off or holds a syntax fault before the keys that
// tell the formats apart. Its reading as HS3 then says what is wrong, naming
// the slip or the place of the fault. The keys are counted as far as the
// text reads.
bool looks_like_hs3(std::string_view text) {
  constexpr std::string_view kPyhfKeys[] = {"channels", "observations", "measurements", "version"};
  constexpr std::string_view kHs3Keys[] = {"distributions", "data",     "domains", "parameter_points", "analyses",
                                           "likelihoods",   "metadata", "misc",    "functions"};
  core::json::Reader r(text);
  core::json::Token token;
  if (!r.peek(token) || token != core::json::Token::Object || !r.begin_object()) return false;
  std::size_t pyhf = 0;
  std::size_t hs3 = 0;
  bool more = false;
  std::string_view key;
  while (r.next_key(key, more) && more) {
    for (const std::string_view k : kPyhfKeys) pyhf += key == k ? 1 : 0;
    for (const std::string_view k : kHs3Keys) hs3 += key == k ? 1 : 0;
    if (!r.skip_value()) break;
  }
  return hs3 > pyhf;
}

LoadResult<LoadedBinnedModel> plain(LoadResult<model::HistFactoryModel> model) {
  if (!model) return std::unexpected(std::move(model.error()));
  return LoadedBinnedModel{std::move(*model), std::nullopt};
}

}  // namespace

std::pair<model::NormSysInterp, model::HistoSysInterp> pyhf_interp_codes(bool root_defaults) {
  if (root_defaults) return {model::NormSysInterp::Code4, model::HistoSysInterp::Code4p};
  return {model::NormSysInterp::Code1, model::HistoSysInterp::Code0};
}

LoadResult<model::HistFactoryModel> binned_model_from_workspace(const pyhf::Workspace& workspace,
                                                                const BinnedModelSettings& settings) {
  auto model = pyhf::model_from_workspace(workspace, settings.normsys, settings.histosys);
  if (!model) return std::unexpected(core::ErrorChain::from(model.error()));
  return checked(std::move(*model), settings);
}

LoadResult<LoadedBinnedModel> load_binned_document(std::string_view text, const BinnedModelSettings& settings) {
  switch (detect_workspace_format(text)) {
    case WorkspaceFormat::Hs3:
      return plain(from_hs3(text, settings));
    case WorkspaceFormat::SimplifiedLikelihood:
      return from_simplified(text, settings);
    case WorkspaceFormat::Pyhf:
    case WorkspaceFormat::Unknown:
      break;
  }
  auto workspace = pyhf::Workspace::deserialize(text);
  if (!workspace) {
    if (looks_like_hs3(text)) return plain(from_hs3(text, settings));
    return failed(workspace.error());
  }
  return plain(binned_model_from_workspace(*workspace, settings));
}

LoadResult<model::HistFactoryModel> load_binned_model(std::string_view text, const BinnedModelSettings& settings) {
  auto loaded = load_binned_document(text, settings);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->model);
}

PyhfOnlyRefusals pyhf_only_refusals(std::string_view command) {
  const std::string head = "`" + std::string(command) + "` requires pyhf JSON input; ";
  return {head + "HS3 is not supported for this command",
          head + "simplified-likelihood JSON is not supported for this command"};
}

LoadResult<void> require_pyhf_format(std::string_view text, const PyhfOnlyRefusals& refusals) {
  switch (detect_workspace_format(text)) {
    case WorkspaceFormat::Hs3:
      return failed(refusals.hs3);
    case WorkspaceFormat::SimplifiedLikelihood:
      return failed(refusals.simplified);
    case WorkspaceFormat::Pyhf:
    case WorkspaceFormat::Unknown:
      break;
  }
  return {};
}

LoadResult<pyhf::Workspace> load_pyhf_workspace(std::string_view text, const PyhfOnlyRefusals& refusals) {
  if (auto ok = require_pyhf_format(text, refusals); !ok) return std::unexpected(std::move(ok.error()));
  auto workspace = pyhf::Workspace::deserialize(text);
  if (!workspace) return failed(workspace.error());
  return std::move(*workspace);
}

}  // namespace qx::translate
