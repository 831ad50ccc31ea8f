// `viz distributions`: the prefit and postfit distributions of every channel
// of a pyhf workspace, with the bin edges of the HistFactory export it came
// from. Data are never blinded here. The postfit bands come from the --fit
// document's covariance as in `report` (its uncertainties alone when it has
// no covariance); without --fit, or with a fit that carries no
// uncertainties, from the prefit constraint widths, which the artifact's
// postfit_band_source says. With --fit the artifact records the channels
// that fit saw and the POI it held; a fit that left a channel out must
// determine what it leaves free (viz_support.hpp).
#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/support/model_loader.hpp"
#include "cli/support/utilities.hpp"
#include "translate/histfactory/histograms.hpp"
#include "viz/distributions.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;
using support::CmdResult;

// Observed counts by observation name; a later observation of the same
// name replaces an earlier one.
viz::ChannelValues observations_by_name(const translate::pyhf::Workspace& ws) {
  viz::ChannelValues out;
  for (const auto& o : ws.observations) out[o.name] = o.data;
  return out;
}

}  // namespace

HandlerResult cmd_viz_distributions(const args::VizDistributions& options, const BundleDir& bundle, bool interp_root) {
  auto loaded = support::load_pyhf_model(options.input, interp_root);
  if (!loaded) return std::unexpected(loaded.error());
  const auto& [workspace, model] = *loaded;
  const std::vector<double> prefit = model.parameter_init();
  // The export's files are found before anything else is read.
  auto axes = read_channel_axes(options.histfactory_xml, options.basedir);
  if (!axes) return std::unexpected(axes.error());
  if (auto ok = require_matching_bins(model, *axes, options.histfactory_xml); !ok) return ok;
  Postfit postfit{prefit, std::nullopt};
  std::optional<viz::FitRegions> fit_regions;
  std::optional<viz::HeldPoi> poi_held;
  if (options.fit) {
    auto doc = read_fit_of_model(*options.fit, model);
    if (!doc) return std::unexpected(doc.error());
    auto fitted = postfit_of_document(*doc, model);
    if (!fitted) return std::unexpected(fitted.error());
    auto fit =
        determined_document_fit(*doc, *fitted, model, *options.fit, "or leave out --fit for the pre-fit artifact");
    if (!fit) return std::unexpected(fit.error());
    postfit = std::move(*fitted);
    fit_regions = std::move(fit->regions);
    poi_held = std::move(fit->poi_held);
  }
  const viz::ChannelValues observed = observations_by_name(workspace);
  auto artifact =
      build_postfit_distributions(model, observed, axes->bin_edges, prefit, postfit, options.threads, nullptr);
  if (!artifact) return cmd_fail(artifact.error());
  name_observables(*artifact, *axes);
  artifact->fit_regions = std::move(fit_regions);
  artifact->poi_held = std::move(poi_held);
  auto value = artifact->to_value();
  if (!value) return cmd_fail(value.error());
  return write_viz_artifact(
      options.output, *value, bundle, "viz_distributions", options.input, [&]() -> CmdResult<core::json::Value> {
        auto xml = support::path_to_value(options.histfactory_xml);
        if (!xml) return std::unexpected(xml.error());
        core::json::Value basedir = nullptr;
        if (options.basedir) {
          auto p = support::path_to_value(*options.basedir);
          if (!p) return std::unexpected(p.error());
          basedir = std::move(*p);
        }
        core::json::Value fit = nullptr;
        if (options.fit) {
          auto p = support::path_to_value(*options.fit);
          if (!p) return std::unexpected(p.error());
          fit = std::move(*p);
        }
        return core::json::Value::object({{"basedir", std::move(basedir)},
                                          {"fit", std::move(fit)},
                                          {"histfactory_xml", std::move(*xml)},
                                          {"threads", options.threads}});
      });
}

}  // namespace qx::cli::commands
