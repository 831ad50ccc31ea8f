// Handlers of the pipeline commands (run, validate, build-hists): one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/pipeline_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_run(const args::Run& options, const BundleDir& bundle, bool interp_root);
HandlerResult cmd_validate(const args::Validate& options);
HandlerResult cmd_build_hists(const args::BuildHists& options);

}  // namespace qx::cli::commands
