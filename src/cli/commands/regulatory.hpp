// Handlers of validation-report and the m15 group: one function per command, called by the
// dispatcher with the command's record (and the bundle directory and the
// interpolation choice where the command uses them).
#pragma once

#include "cli/commands/handler.hpp"
#include "cli/grammar/m15_records.hpp"
#include "cli/grammar/validation_records.hpp"

namespace qx::cli::commands {

HandlerResult cmd_validation_report(const args::ValidationReport& options, bool interp_root);
HandlerResult cmd_m15_assessment_table(const args::M15AssessmentTable& options);
HandlerResult cmd_m15_map(const args::M15Map& options);
HandlerResult cmd_m15_mar(const args::M15Mar& options);
HandlerResult cmd_m15_profile_diff(const args::M15ProfileDiff& options);
HandlerResult cmd_m15_bundle(const args::M15Bundle& options);

}  // namespace qx::cli::commands
