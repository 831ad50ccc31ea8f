// The model loaders of the binned commands.
#include "cli/support/model_loader.hpp"

#include <limits>
#include <string>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "translate/detect/detect.hpp"
#include "translate/hs3/convert.hpp"
#include "translate/simplified/convert.hpp"

namespace qx::cli::support {

namespace {

namespace pyhf = translate::pyhf;
using translate::WorkspaceFormat;

constexpr std::string_view kTarget = "qx_cli::model_loader";

unsigned pool_threads(std::uint64_t threads) {
  return threads > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                        : static_cast<unsigned>(threads);
}

CmdResult<pyhf::HistFactoryModel> build_pyhf(std::string_view text, pyhf::NormSysInterp normsys,
                                             pyhf::HistoSysInterp histosys) {
  auto ws = pyhf::Workspace::deserialize(text);
  if (!ws) return cmd_fail(ws.error());
  auto model = pyhf::HistFactoryModel::from_workspace(*ws, normsys, histosys);
  if (!model) return std::unexpected(core::ErrorChain::from(model.error()));
  return std::move(*model);
}

void log_loaded(const pyhf::HistFactoryModel& model) {
  core::log::info(kTarget, "workspace loaded", {{"parameters", std::to_string(model.dim())}});
}

}  // namespace

std::pair<pyhf::NormSysInterp, pyhf::HistoSysInterp> pyhf_interp_codes(bool interp_root) {
  if (interp_root) return {pyhf::NormSysInterp::Code4, pyhf::HistoSysInterp::Code4p};
  return {pyhf::NormSysInterp::Code1, pyhf::HistoSysInterp::Code0};
}

CmdResult<pyhf::HistFactoryModel> load_model_from_input(const std::filesystem::path& input, std::uint64_t threads,
                                                        bool parity, bool interp_root) {
  core::configure_thread_pool(pool_threads(threads), parity);
  core::log::info(kTarget, "loading workspace", {{"path", input.string()}});
  auto text = core::read_file_text(input);
  if (!text) return cmd_fail(text.error());

  CmdResult<pyhf::HistFactoryModel> model = cmd_fail("unreachable");
  switch (translate::detect_workspace_format(*text)) {
    case WorkspaceFormat::Hs3:
    {
      core::log::info(kTarget, "detected HS3 format");
      // HS3 models always use NormSys code1 and HistoSys code0.
      auto hs3 = translate::hs3::hs3_to_workspace(*text, std::nullopt, std::nullopt, pyhf::NormSysInterp::Code1,
                                                  pyhf::HistoSysInterp::Code0);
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
      auto built = pyhf::HistFactoryModel::from_workspace(*ws, pyhf::NormSysInterp::Code1, pyhf::HistoSysInterp::Code0);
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
  log_loaded(*model);
  return model;
}

CmdResult<std::pair<pyhf::Workspace, pyhf::HistFactoryModel>> load_pyhf_model(const std::filesystem::path& input,
                                                                              std::uint64_t threads,
                                                                              bool interp_root) {
  core::configure_thread_pool(pool_threads(threads), false);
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
  auto model = pyhf::HistFactoryModel::from_workspace(*ws, normsys, histosys);
  if (!model) return std::unexpected(core::ErrorChain::from(model.error()));
  log_loaded(*model);
  return std::pair{std::move(*ws), std::move(*model)};
}

}  // namespace qx::cli::support
