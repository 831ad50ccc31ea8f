// Handlers of the report command and the viz group.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/report.hpp"

namespace qx::cli::commands {

HandlerResult cmd_report(const args::Report& options, bool interp_root) {
  return not_built("report");
}

HandlerResult cmd_viz_profile(const args::VizProfile& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz profile");
}

HandlerResult cmd_viz_cls(const args::VizCls& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz cls");
}

HandlerResult cmd_viz_ranking(const args::VizRanking& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz ranking");
}

HandlerResult cmd_viz_pulls(const args::VizPulls& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz pulls");
}

HandlerResult cmd_viz_gammas(const args::VizGammas& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz gammas");
}

HandlerResult cmd_viz_corr(const args::VizCorr& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz corr");
}

HandlerResult cmd_viz_distributions(const args::VizDistributions& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz distributions");
}

HandlerResult cmd_viz_separation(const args::VizSeparation& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz separation");
}

HandlerResult cmd_viz_pie(const args::VizPie& options, const BundleDir& bundle, bool interp_root) {
  return not_built("viz pie");
}

HandlerResult cmd_viz_summary(const args::VizSummary& options, const BundleDir& bundle) {
  return not_built("viz summary");
}

HandlerResult cmd_viz_render(const args::VizRender& options) {
  return not_built("viz render");
}

}  // namespace qx::cli::commands
