// The model loaders of the binned commands.
#include "cli/support/model_loader.hpp"

#include <string>

#include "core/files.hpp"
#include "core/log.hpp"
#include "translate/detect/detect.hpp"
#include "translate/hs3/convert.hpp"
#include "translate/pyhf/model_build.hpp"
#include "translate/simplified/convert.hpp"

namespace qx::cli::support {

namespace {

namespace pyhf = translate::pyhf;
using translate::WorkspaceFormat;

constexpr std::string_view kTarget = "qx_cli::model_loader";

CmdResult<model::HistFactoryModel> build_pyhf(std::string_view text, model::NormSysInterp normsys,
                                              model::HistoSysInterp histosys) {
  auto ws = pyhf::Workspace::deserialize(text);
  if (!ws) return cmd_fail(ws.error());
  auto model = translate::pyhf::model_from_workspace(*ws, normsys, histosys);
  if (!model) return std::unexpected(core::ErrorChain::from(model.error()));
  return std::move(*model);
}

// A model without channels has no bins: every fit of it would "converge" at
// its initial values and every test would report on nothing.
CmdResult<void> require_channels(const model::HistFactoryModel& model) {
  if (!model.channels().empty()) return {};
  return cmd_fail(core::CoreError::validation("the model has no channels: there are no bins to fit"));
}

void log_loaded(const model::HistFactoryModel& model) {
  core::log::info(kTarget, "workspace loaded", {{"parameters", std::to_string(model.dim())}});
}

}  // namespace

std::pair<model::NormSysInterp, model::HistoSysInterp> pyhf_interp_codes(bool interp_root) {
  if (interp_root) return {model::NormSysInterp::Code4, model::HistoSysInterp::Code4p};
  return {model::NormSysInterp::Code1, model::HistoSysInterp::Code0};
}

CmdResult<model::HistFactoryModel> load_model_from_input(const std::filesystem::path& input, bool parity,
                                                         bool interp_root) {
  core::log::info(kTarget, "loading workspace", {{"path", input.string()}});
  auto text = core::read_file_text(input);
  if (!text) return cmd_fail(text.error());

  CmdResult<model::HistFactoryModel> model = cmd_fail("unreachable");
  switch (translate::detect_workspace_format(*text)) {
    case WorkspaceFormat::Hs3: {
      core::log::info(kTarget, "detected HS3 format");
      // HS3 models always use NormSys code1 and HistoSys code0.
      auto hs3 = translate::hs3::hs3_to_workspace(*text, std::nullopt, std::nullopt, model::NormSysInterp::Code1,
                                                  model::HistoSysInterp::Code0);
      if (!hs3) return cmd_fail("HS3 loading failed: " + hs3.error().to_string());
      model = std::move(*hs3);
      break;
    }
    case WorkspaceFormat::SimplifiedLikelihood: {
      core::log::info(kTarget, "detected simplified-likelihood format");
      auto doc = translate::simplified::SimplifiedLikelihoodWorkspace::from_json(*text);
      if (!doc) return cmd_fail(doc.error());
      auto ws = translate::simplified::simplified_to_workspace(*doc);
      if (!ws) return std::unexpected(core::ErrorChain::from(ws.error()));
      // Simplified likelihoods always use NormSys code1 and HistoSys code0.
      auto built =
          qx::translate::pyhf::model_from_workspace(*ws, model::NormSysInterp::Code1, model::HistoSysInterp::Code0);
      if (!built) return std::unexpected(core::ErrorChain::from(built.error()));
      model = std::move(*built);
      break;
    }
    case WorkspaceFormat::Pyhf:
    case WorkspaceFormat::Unknown: {
      const auto [normsys, histosys] = pyhf_interp_codes(interp_root);
      model = build_pyhf(*text, normsys, histosys);
      break;
    }
  }
  if (!model) return model;
  if (auto ok = require_channels(*model); !ok) return std::unexpected(ok.error());
  model->set_parity_mode(parity);
  log_loaded(*model);
  return model;
}

CmdResult<std::pair<pyhf::Workspace, model::HistFactoryModel>> load_pyhf_model(const std::filesystem::path& input,
                                                                               bool interp_root) {
  core::log::info(kTarget, "loading workspace", {{"path", input.string()}});
  auto text = core::read_file_text(input);
  if (!text) return cmd_fail(text.error());
  switch (translate::detect_workspace_format(*text)) {
    case WorkspaceFormat::Hs3:
      return cmd_fail("`this command` requires pyhf JSON input; HS3 is not supported for this command");
    case WorkspaceFormat::SimplifiedLikelihood:
      return cmd_fail(
          "`this command` requires pyhf JSON input; simplified-likelihood JSON is not supported for this command");
    case WorkspaceFormat::Pyhf:
    case WorkspaceFormat::Unknown:
      break;
  }
  auto ws = pyhf::Workspace::deserialize(*text);
  if (!ws) return cmd_fail(ws.error());
  const auto [normsys, histosys] = pyhf_interp_codes(interp_root);
  auto model = translate::pyhf::model_from_workspace(*ws, normsys, histosys);
  if (!model) return std::unexpected(core::ErrorChain::from(model.error()));
  if (auto ok = require_channels(*model); !ok) return std::unexpected(ok.error());
  log_loaded(*model);
  return std::pair{std::move(*ws), std::move(*model)};
}

CmdResult<void> require_tested_poi(const model::HistFactoryModel& model) {
  const auto poi = model.poi_index();
  if (!poi || model.poi_is_used()) return {};
  const std::string name = *poi < model.parameters().size() ? model.parameters()[*poi].name : std::string("?");
  return cmd_fail(core::CoreError::validation("POI '" + name +
                                              "' is not referenced by any modifier: the likelihood does not depend "
                                              "on it, so there is nothing to test"));
}

}  // namespace qx::cli::support
