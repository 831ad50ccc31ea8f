// `viz pulls`, `viz gammas` and `viz corr`: artifacts of a finished fit. Each
// loads the model, reads the fit result document, checks what its artifact
// needs, puts the fit into the model's parameter order and builds. None of
// them fits, but a document that left a channel out is first checked to
// determine what it leaves free (viz_support.hpp), which takes fits.
#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/documents/fit_alignment.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/utilities.hpp"
#include "viz/fit_builders.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;
using support::CmdResult;

struct LoadedFit {
  model::HistFactoryModel model;
  inference::FitResult fit;
  viz::FitRegions fit_regions;  // the channels the fit saw
};

// The model, then the document, the checks of `kind` and the conversion.
CmdResult<LoadedFit> load_fit_for(const std::filesystem::path& input, const std::filesystem::path& fit_path,
                                  bool interp_root, std::string_view kind, bool needs_covariance) {
  auto model = support::load_model_from_input(input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  auto doc = read_fit_of_model(fit_path, *model);
  if (!doc) return std::unexpected(doc.error());
  if (auto ok = require_uncertainties(*doc, kind); !ok) return std::unexpected(ok.error());
  if (needs_covariance && !doc->covariance) {
    return cmd_fail("fit result missing `covariance` (required for " + std::string(kind) + ")");
  }
  auto fit = documents::fit_result_in_model_order(model->parameters(), *doc);
  if (!fit) return std::unexpected(fit.error());
  const Postfit postfit{fit->parameters, *fit};
  auto of = determined_document_fit(*doc, postfit, *model, fit_path, "or a fit whose channels determine them");
  if (!of) return std::unexpected(of.error());
  return LoadedFit{std::move(*model), std::move(*fit), std::move(of->regions)};
}

// {"fit": the fit path, "threads": threads} and any further members.
CmdResult<core::json::Value> fit_bundle_args(const std::filesystem::path& fit, std::uint64_t threads,
                                             core::json::Value more = core::json::Value::object()) {
  auto path = support::path_to_value(fit);
  if (!path) return std::unexpected(path.error());
  more["fit"] = std::move(*path);
  more["threads"] = threads;
  return more;
}

template <class Artifact>
CmdResult<core::json::Value> as_value(core::CoreResult<Artifact> artifact) {
  if (!artifact) return cmd_fail(artifact.error());
  auto value = artifact->to_value();
  if (!value) return cmd_fail(value.error());
  return std::move(*value);
}

}  // namespace

HandlerResult cmd_viz_pulls(const args::VizPulls& options, const BundleDir& bundle, bool interp_root) {
  auto loaded = load_fit_for(options.input, options.fit, interp_root, "pulls", false);
  if (!loaded) return std::unexpected(loaded.error());
  auto pulls = viz::build_pulls_artifact(loaded->model, loaded->fit, options.threads);
  if (pulls) pulls->fit_regions = loaded->fit_regions;
  auto artifact = as_value(std::move(pulls));
  if (!artifact) return std::unexpected(artifact.error());
  return write_viz_artifact(options.output, *artifact, bundle, "viz_pulls", options.input,
                            [&] { return fit_bundle_args(options.fit, options.threads); });
}

HandlerResult cmd_viz_gammas(const args::VizGammas& options, const BundleDir& bundle, bool interp_root) {
  auto loaded = load_fit_for(options.input, options.fit, interp_root, "gammas", false);
  if (!loaded) return std::unexpected(loaded.error());
  auto gammas = viz::build_gammas_artifact(loaded->model, loaded->fit);
  if (gammas) gammas->fit_regions = loaded->fit_regions;
  auto artifact = as_value(std::move(gammas));
  if (!artifact) return std::unexpected(artifact.error());
  return write_viz_artifact(options.output, *artifact, bundle, "viz_gammas", options.input,
                            [&] { return fit_bundle_args(options.fit, options.threads); });
}

HandlerResult cmd_viz_corr(const args::VizCorr& options, const BundleDir& bundle, bool interp_root) {
  auto loaded = load_fit_for(options.input, options.fit, interp_root, "corr", true);
  if (!loaded) return std::unexpected(loaded.error());
  auto artifact = viz::build_corr_artifact(loaded->model, loaded->fit, options.threads, options.include_covariance);
  if (!artifact) return cmd_fail(artifact.error());
  artifact->fit_regions = loaded->fit_regions;
  // Written straight to text: the matrices are n x n numbers each.
  auto text = artifact->to_json_text(false);
  if (!text) return cmd_fail(text.error());
  return write_viz_artifact_text(options.output, *text, bundle, "viz_corr", options.input, [&] {
    return fit_bundle_args(options.fit, options.threads,
                           core::json::Value::object({{"include_covariance", options.include_covariance}}));
  });
}

}  // namespace qx::cli::commands
