// Handlers of validation-report and the m15 group.
//
// A handler that is not built yet fails with "Not implemented: <command>".
#include "cli/commands/regulatory.hpp"

namespace qx::cli::commands {

HandlerResult cmd_validation_report(const args::ValidationReport& options, bool interp_root) {
  return not_built("validation-report");
}

HandlerResult cmd_m15_assessment_table(const args::M15AssessmentTable& options) {
  return not_built("m15 assessment-table");
}

HandlerResult cmd_m15_map(const args::M15Map& options) {
  return not_built("m15 map");
}

HandlerResult cmd_m15_mar(const args::M15Mar& options) {
  return not_built("m15 mar");
}

HandlerResult cmd_m15_profile_diff(const args::M15ProfileDiff& options) {
  return not_built("m15 profile-diff");
}

HandlerResult cmd_m15_bundle(const args::M15Bundle& options) {
  return not_built("m15 bundle");
}

}  // namespace qx::cli::commands
