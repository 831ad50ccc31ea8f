// Checks made once the command line is parsed and before the command runs:
// every place the command will write must be writable, and a --bundle given
// to a command that writes no bundle is refused rather than silently
// dropped. Nothing is created or written here, except that what a run
// killed outright left of a bundle at --bundle is cleared first.
#pragma once

#include <string_view>

#include "cli/commands/handler.hpp"
#include "cli/grammar/records.hpp"

namespace qx::cli {

// True when the command's handler writes the --bundle reproducibility
// bundle (its table entry says so: BundlePolicy).
bool writes_repro_bundle(const CommandRecord& command);

// The destinations of the command (its --output and --json-metrics, and the
// bundle directory when it writes one) checked before any work; see
// support::check_output_destinations. `command_name` ("fit", "import
// histfactory") names the command when --bundle is refused. `version`
// ignores --bundle, as it ignores everything.
commands::HandlerResult preflight(const CommandRecord& command, const commands::BundleDir& bundle,
                                  std::string_view command_name);

}  // namespace qx::cli
