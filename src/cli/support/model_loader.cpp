// The model loaders of the binned commands.
#include "cli/support/model_loader.hpp"

#include <string>
#include <tuple>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text_utf8.hpp"
#include "translate/load/binned_model.hpp"

namespace qx::cli::support {

namespace {

constexpr std::string_view kTarget = "qx_cli::model_loader";

void log_loaded(const model::HistFactoryModel& model) {
  core::log::info(kTarget, "workspace loaded", {{"parameters", std::to_string(model.dim())}});
}

// The text of --input, read whole after the "loading workspace" line.
CmdResult<std::string> read_input(const std::filesystem::path& input,
                                  core::ReadSource source = core::ReadSource::FileOrStream) {
  core::log::info(kTarget, "loading workspace", {{"path", input.string()}});
  auto text = core::read_file_text(input, core::kMaxDocumentBytes, source);
  if (!text) return cmd_fail(text.error());
  return std::move(*text);
}

translate::BinnedModelSettings command_settings(bool interp_root) {
  translate::BinnedModelSettings settings;
  std::tie(settings.normsys, settings.histosys) = translate::pyhf_interp_codes(interp_root);
  settings.hs3_failure_prefix = "HS3 loading failed: ";
  settings.require_channels = true;
  settings.log_format = true;
  return settings;
}

}  // namespace

core::ErrorChain naming_input(core::ErrorChain cause, const std::filesystem::path& input) {
  return std::move(cause).context("failed to load the model in " + core::utf8_lossy(input.string()));
}

CmdResult<model::HistFactoryModel> load_model_from_input(const std::filesystem::path& input, bool parity,
                                                         bool interp_root, core::ReadSource source) {
  auto text = read_input(input, source);
  if (!text) return std::unexpected(std::move(text.error()));
  auto model = translate::load_binned_model(*text, command_settings(interp_root));
  if (!model) return std::unexpected(naming_input(std::move(model.error()), input));
  model->set_parity_mode(parity);
  log_loaded(*model);
  return model;
}

CmdResult<translate::LoadedBinnedModel> load_document_from_input(const std::filesystem::path& input,
                                                                 bool interp_root) {
  auto text = read_input(input);
  if (!text) return std::unexpected(std::move(text.error()));
  auto loaded = translate::load_binned_document(*text, command_settings(interp_root));
  if (!loaded) return std::unexpected(naming_input(std::move(loaded.error()), input));
  log_loaded(loaded->model);
  return loaded;
}

CmdResult<void> check_model_text(std::string_view text, const std::filesystem::path& input) {
  translate::BinnedModelSettings settings = command_settings(false);
  settings.log_format = false;
  auto model = translate::load_binned_model(text, settings);
  if (!model) return std::unexpected(naming_input(std::move(model.error()), input));
  return {};
}

CmdResult<std::pair<translate::pyhf::Workspace, model::HistFactoryModel>> load_pyhf_model(
    const std::filesystem::path& input, bool interp_root) {
  auto text = read_input(input);
  if (!text) return std::unexpected(std::move(text.error()));
  auto ws = translate::load_pyhf_workspace(*text, translate::pyhf_only_refusals("this command"));
  if (!ws) return std::unexpected(naming_input(std::move(ws.error()), input));
  auto model = translate::binned_model_from_workspace(*ws, command_settings(interp_root));
  if (!model) return std::unexpected(naming_input(std::move(model.error()), input));
  log_loaded(*model);
  return std::pair{std::move(*ws), std::move(*model)};
}

namespace {

CmdResult<void> require_used_poi(const model::HistFactoryModel& model, std::string_view consequence) {
  const auto poi = model.poi_index();
  if (!poi || model.poi_is_used()) return {};
  const std::string name = *poi < model.parameters().size() ? model.parameters()[*poi].name : std::string("?");
  return cmd_fail(core::CoreError::validation("POI '" + name +
                                              "' is not referenced by any modifier: the likelihood does not depend "
                                              "on it, so " +
                                              std::string(consequence)));
}

}  // namespace

CmdResult<void> require_tested_poi(const model::HistFactoryModel& model) {
  return require_used_poi(model, "there is nothing to test");
}

CmdResult<void> require_fitted_poi(const model::HistFactoryModel& model) {
  return require_used_poi(model,
                          "a fit has no estimate of it; check that a normfactor or shapefactor of the workspace "
                          "names the POI");
}

}  // namespace qx::cli::support
