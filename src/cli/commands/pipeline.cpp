// Handlers of the pipeline commands (run, validate, build-hists).
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/pipeline.hpp"

namespace qx::cli::commands {

HandlerResult cmd_run(const args::Run& options, const BundleDir& bundle, bool interp_root) {
  return not_built("run");
}

HandlerResult cmd_validate(const args::Validate& options) {
  return not_built("validate");
}

HandlerResult cmd_build_hists(const args::BuildHists& options) {
  return not_built("build-hists");
}

}  // namespace qx::cli::commands
