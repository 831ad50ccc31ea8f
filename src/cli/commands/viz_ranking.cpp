// `viz ranking`: nuisance parameters ranked by their impact on the parameter
// of interest, from a nominal fit of its own or from a given fit result.
#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/documents/fit_alignment.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/model_loader.hpp"
#include "core/log.hpp"
#include "core/progress.hpp"
#include "inference/histfactory.hpp"
#include "translate/load/binned_model.hpp"
#include "viz/fit_builders.hpp"
#include "viz/records/ranking_record.hpp"

namespace qx::cli::commands {

namespace {

using support::cmd_fail;

constexpr std::string_view kVizRankingTarget = "qx_cli::viz";

// The warnings that ranked names of a simplified likelihood are not the
// source's systematics.
void warn_simplified(const translate::SimplifiedOrigin& origin) {
  core::log::warn(kVizRankingTarget,
                  "simplified-likelihood ranking operates on reduced nuisance coordinates from the compiled model; "
                  "names/impacts are not source-level systematics");
  if (origin.covariance_form) {
    core::log::warn(kVizRankingTarget,
                    "covariance-form simplified-likelihood has no source-level nuisance identity; ranking names are "
                    "synthetic eigendirections (for example sl_np_000)");
  }
  if (origin.source_format == "derived_from_workspace") {
    core::log::warn(kVizRankingTarget,
                    "derived_from_workspace simplified-likelihood v0 does not preserve original nuisance identities "
                    "through reduction; ranking is not a source-level breakdown");
  }
}

}  // namespace

HandlerResult cmd_viz_ranking(const args::VizRanking& options, const BundleDir& bundle, bool interp_root) {
  auto loaded = support::load_document_from_input(options.input, interp_root);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->simplified) warn_simplified(*loaded->simplified);
  const model::HistFactoryModel& model = loaded->model;
  if (const auto poi = model.poi_index(); poi && !model.poi_is_used()) {
    const std::string name = *poi < model.parameters().size() ? model.parameters()[*poi].name : "?";
    core::log::warn(kVizRankingTarget,
                    "POI '" + name +
                        "' is not referenced by any modifier \u2014 the likelihood is flat in POI and "
                        "ranking impacts will be meaningless. Check that the workspace contains a "
                        "normfactor/shapefactor for the POI.");
  }
  const inference::OptimizerConfig config = support::binned_optimizer_config();
  const core::progress::Scope progress("ranking", core::progress::Unit::refit);
  core::CoreResult<std::vector<inference::RankingEntry>> entries;
  viz::FitRegions fit_regions;  // the channels the nominal fit and the refits see
  if (!options.fit) {
    core::log::info(kVizRankingTarget, "no --fit provided, performing full nominal fit (this may be slow)");
    entries = inference::rank_nuisance_impacts(config, model);
  } else {
    auto doc = read_fit_of_model(*options.fit, model);
    if (!doc) return std::unexpected(doc.error());
    if (auto ok = require_uncertainties(*doc, "ranking"); !ok) return ok;
    auto fit = documents::fit_result_in_model_order(model.parameters(), *doc);
    if (!fit) return std::unexpected(fit.error());
    // The refits see the channels the document's fit saw, and hold what it
    // held: a refit of every channel would move the POI by data the fit
    // left out (a blinded channel's among them).
    const Postfit postfit{fit->parameters, *fit};
    auto of = determined_document_fit(*doc, postfit, model, *options.fit, "or a fit whose channels determine them");
    if (!of) return std::unexpected(of.error());
    core::log::info(kVizRankingTarget, "using pre-computed fit result from " + options.fit->string());
    entries = inference::rank_from_fit(config, of->model, *fit);
    fit_regions = std::move(of->regions);
  }
  if (!entries) return cmd_fail(entries.error());
  viz::RankingArtifact ranking = viz::RankingArtifact::from_entries(std::move(*entries));
  ranking.fit_regions = std::move(fit_regions);
  ranking.bin_parameters = viz::bin_parameters_of(model);
  const core::json::Value artifact = ranking.to_value();
  return write_viz_artifact(options.output, artifact, bundle, "viz_ranking", options.input, [&] {
    return support::CmdResult<core::json::Value>(core::json::Value::object({{"threads", options.threads}}));
  });
}

}  // namespace qx::cli::commands
