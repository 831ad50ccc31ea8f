// `viz pie`: each sample's share of the expected yield per channel, at the
// initial parameter values or at a fit's best-fit values (the artifact then
// records the channels that fit saw; a fit that left a channel out must
// determine what it leaves free).
#include "cli/commands/viz.hpp"
#include "cli/commands/viz_support.hpp"
#include "cli/support/model_loader.hpp"
#include "viz/composition.hpp"

namespace qx::cli::commands {

using support::cmd_fail;
using support::CmdResult;

HandlerResult cmd_viz_pie(const args::VizPie& options, const BundleDir& bundle, bool interp_root) {
  auto model = support::load_model_from_input(options.input, false, interp_root);
  if (!model) return std::unexpected(model.error());
  std::vector<double> parameters = model->parameter_init();
  std::optional<viz::FitRegions> fit_regions;
  if (options.fit) {
    auto doc = read_fit_of_model(*options.fit, *model);
    if (!doc) return std::unexpected(doc.error());
    auto postfit = postfit_of_document(*doc, *model);
    if (!postfit) return std::unexpected(postfit.error());
    auto fit =
        determined_document_fit(*doc, *postfit, *model, *options.fit, "or leave out --fit for the pre-fit composition");
    if (!fit) return std::unexpected(fit.error());
    parameters = std::move(postfit->values);
    fit_regions = std::move(fit->regions);
  }
  auto artifact = viz::build_pie_artifact(*model, parameters);
  if (!artifact) return cmd_fail(artifact.error());
  artifact->yields = options.fit ? viz::kPiePostfit : viz::kPiePrefit;
  artifact->fit_regions = std::move(fit_regions);
  return write_viz_artifact(options.output, artifact->to_value(), bundle, "viz_pie", options.input, [&] {
    return CmdResult<core::json::Value>(core::json::Value::object({{"threads", options.threads}}));
  });
}

}  // namespace qx::cli::commands
