// Handlers of the `viz` group, one source file each: ten write one plot
// artifact as JSON (to --output or standard output, then the bundle of the
// global --bundle), `viz render` draws an artifact as an image. Called by the
// dispatcher with the subcommand's record, the bundle directory and the
// interpolation choice where the subcommand uses them.
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/viz_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_viz_profile(const args::VizProfile& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_cls(const args::VizCls& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_ranking(const args::VizRanking& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_pulls(const args::VizPulls& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_gammas(const args::VizGammas& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_corr(const args::VizCorr& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_distributions(const args::VizDistributions& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_separation(const args::VizSeparation& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_pie(const args::VizPie& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_viz_summary(const args::VizSummary& options, const BundleDir& bundle);
HandlerResult cmd_viz_render(const args::VizRender& options);

}  // namespace qx::cli::commands
