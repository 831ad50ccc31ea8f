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
  // Logged before the read, so a path that cannot be read still appears in the log.
  core::log::info(kTarget, "loading workspace", {{"path", input.string()}});
  auto text = core::read_file_text(input, core::kMaxDocumentBytes, source);
  if (!text) return cmd_fail(text.error());
  // Moved out because the text can be large; the loaders then parse it from their own copy of the
  // result.
  return std::move(*text);
}

// The settings shared by the loaders here, so that they agree on interpolation, HS3 error prefix
// and refusal of models without channels; only check_model_text changes one afterwards.
translate::BinnedModelSettings command_settings(bool interp_root) {
  translate::BinnedModelSettings settings;
  // The order in the tie matters: the first code returned is for normsys, the second for histosys.
  std::tie(settings.normsys, settings.histosys) = translate::pyhf_interp_codes(interp_root);
  settings.hs3_failure_prefix = "HS3 loading failed: ";
  settings.require_channels = true;
  settings.log_format = true;
  return settings;
}

}  // namespace

// Adds the file name as context around the cause. The path goes through utf8_lossy because a file
// name may hold bytes that are not valid UTF-8.
core::ErrorChain naming_input(core::ErrorChain cause, const std::filesystem::path& input) {
  return std::move(cause).context("failed to load the model in " + core::utf8_lossy(input.string()));
}

CmdResult<model::HistFactoryModel> load_model_from_input(const std::filesystem::path& input, bool parity,
                                                         bool interp_root, core::ReadSource source) {
  // A read failure is returned as read_input made it; only a failure to build the model gets the
  // naming_input context.
  auto text = read_input(input, source);
  if (!text) return std::unexpected(std::move(text.error()));
  auto model = translate::load_binned_model(*text, command_settings(interp_root));
  if (!model) return std::unexpected(naming_input(std::move(model.error()), input));
  // Parity is set on the finished model, before the caller can evaluate anything with it.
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

// Works on text the caller has already read, so `input` serves only to name the file in the error.
// Neither the "loading workspace" nor the "workspace loaded" line is logged.
CmdResult<void> check_model_text(std::string_view text, const std::filesystem::path& input) {
  translate::BinnedModelSettings settings = command_settings(false);
  // Switched off because this is a check, not the load that the log should report.
  settings.log_format = false;
  auto model = translate::load_binned_model(text, settings);
  if (!model) return std::unexpected(naming_input(std::move(model.error()), input));
  return {};
}

// Loads in two steps, first the workspace and then the model from it, because the caller needs
// both. A failure in either step names the input file.
CmdResult<std::pair<translate::pyhf::Workspace, model::HistFactoryModel>> load_pyhf_model(
    const std::filesystem::path& input, bool interp_root) {
  auto text = read_input(input);
  if (!text) return std::unexpected(std::move(text.error()));
  auto ws = translate::load_pyhf_workspace(*text, translate::pyhf_only_refusals("this command"));
  if (!ws) return std::unexpected(naming_input(std::move(ws.error()), input));
  auto model = translate::binned_model_from_workspace(*ws, command_settings(interp_root));
  if (!model) return std::unexpected(naming_input(std::move(model.error()), input));
  log_loaded(*model);
  // The workspace is moved only now, since the model was built from it just above.
  return std::pair{std::move(*ws), std::move(*model)};
}

namespace {

// The kind of the per-bin modifier whose parameters are `name[0]`,
// `name[1]`, ...: a name the POI may carry by mistake.
std::string per_bin_modifier_kind(const model::HistFactoryModel& model, const std::string& name) {
  // Indices of the parameters whose names start with `name[`. For the name "mu", "mu[0]" matches
  // but "mu2[0]" and "mu" itself do not.
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < model.parameters().size(); ++i) {
    if (model.parameters()[i].name.starts_with(name + "[")) members.push_back(i);
  }
  // An empty result tells require_used_poi that this is no per-bin name, so it gives the general
  // message instead.
  if (members.empty()) return "";
  for (const auto& ch : model.channels()) {
    for (const auto& sample : ch.samples) {
      for (const auto& m : sample.modifiers) {
        bool reads = false;
        // The visitor cannot stop early, so the flag accumulates over the indices. The first
        // matching parameter is enough to identify the modifier.
        m.for_each_param_index([&](std::size_t idx) { reads = reads || idx == members.front(); });
        if (!reads) continue;
        // A modifier of another kind that reads the same parameter matches none of these tests,
        // and the search goes on to the next one.
        if (m.get_if<model::ModelModifier::ShapeSys>()) return "shapesys";
        if (m.get_if<model::ModelModifier::ShapeFactor>()) return "shapefactor";
        if (m.get_if<model::ModelModifier::StatError>()) return "staterror";
      }
    }
  }
  // Parameters with such names exist, but no shapesys, shapefactor or staterror modifier reads the
  // first of them.
  return "per-bin";
}

// `consequence` says what the command cannot do with a POI the likelihood
// does not depend on; `advice`, when not empty, how that is mended.
CmdResult<void> require_used_poi(const model::HistFactoryModel& model, std::string_view consequence,
                                 std::string_view advice = {}) {
  const auto poi = model.poi_index();
  // A model without a POI passes, as does one whose POI is used; the messages below are only for a
  // POI that is set but unused.
  if (!poi || model.poi_is_used()) return {};
  // An index past the parameter list gives "?" instead of an out-of-range read.
  const std::string name = *poi < model.parameters().size() ? model.parameters()[*poi].name : std::string("?");
  using core::CoreError;
  // The measurement's "poi" names nothing: say so, not "POI ''".
  if (name.empty()) {
    return cmd_fail(CoreError::validation(
        "the measurement names no parameter of interest (its \"poi\" is empty): give its \"poi\" the name of the "
        "normfactor that scales the signal"));
  }
  // A per-bin modifier of that name has a parameter per bin, none of them
  // the POI itself.
  if (const std::string kind = per_bin_modifier_kind(model, name); !kind.empty()) {
    return cmd_fail(CoreError::validation(
        "POI '" + name + "' names a " + kind + " modifier, whose parameters are one per bin ('" + name + "[0]', ...), "
        "not one parameter of interest: the POI is a single parameter, such as a normfactor that scales the "
        "signal; name one in the measurement's \"poi\" (or rename the " + kind + " modifier)"));
  }
  // The advice is joined with "; " only when there is some. For a POI "mu" tested without advice,
  // the message ends "does not depend on it, so there is nothing to test".
  return cmd_fail(CoreError::validation("POI '" + name +
                                        "' is not referenced by any modifier: the likelihood does not depend "
                                        "on it, so " +
                                        std::string(consequence) + (advice.empty() ? "" : "; ") +
                                        std::string(advice)));
}

}  // namespace

CmdResult<void> require_tested_poi(const model::HistFactoryModel& model) {
  return require_used_poi(model, "there is nothing to test");
}

// Shares the checks of require_tested_poi, but adds advice to the general message; the messages
// for an empty or per-bin name are the same for both.
CmdResult<void> require_fitted_poi(const model::HistFactoryModel& model) {
  return require_used_poi(model, "a fit has no estimate of it",
                          "check that a normfactor of the workspace names the POI");
}

}  // namespace qx::cli::support
