// Grammar of the `m15` group: its five subcommands in their order, every
// option with its default and help text. Options are long only, except -o.
#include "cli/commands/regulatory.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/m15_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// Declares the m15 commands, which form a chain of artifacts: the assessment table feeds the plan,
// both feed the report, and the bundle takes all three. Each command ties a record to its handler
// and its options to the record's fields. Help texts used by several commands are constants, and
// three recurring options come from small factories, so that the same option reads alike
// everywhere.
constexpr const char* kConfig = "M15 config JSON (`m15_config_v1`)";
constexpr const char* kValidationReport = "Unified validation report JSON (`validation_report_v1`)";
constexpr const char* kPharmaValidation = "Pharma IQ/OQ/PQ validation JSON (`tarvelin.pharma_validation.v1`)";
constexpr const char* kAssessmentTable = "Assessment-table JSON (`m15_assessment_table_v1`)";
constexpr const char* kMap = "M15 MAP JSON (`m15_map_v1`)";
constexpr const char* kMar = "M15 MAR JSON (`m15_mar_v1`)";
constexpr const char* kOutput = "Output file. Defaults to stdout";
constexpr const char* kDeterministic = "Make output deterministic (stable ordering; `generated_at = null`)";

// Returns by value, so each command gets an Opt of its own to bind to its own record field. No def
// is set: an omitted --output leaves the choice of stdout to the command.
Opt m15_output() { return std::move(opt("output").short_name('o').path().help(kOutput)); }
// The default means a command gets json when --format is omitted, so handlers need no separate
// case for a missing format.
Opt format() { return std::move(opt("format").choice(artifact_format_list()).def("json").help("Output format")); }
Opt deterministic() { return std::move(opt("deterministic").flag().def("false").help(kDeterministic)); }

}  // namespace

// Appends to the group it receives and returns it. The order of the calls is the order in which
// help lists the commands.
CommandSpec build_m15_commands(CommandSpec group) {
  // First link of the chain: needs only the config and the two validation files, no other M15
  // artifact.
  group.subcommands.push_back(
      Cmd<M15AssessmentTable>("assessment-table",
                              "Build an M15 assessment-table artifact from a frozen config and validation evidence")
          .runs<&commands::cmd_m15_assessment_table>()
          .add(&M15AssessmentTable::config, opt("config").path().required().help(kConfig))
          .add(&M15AssessmentTable::validation_report,
               opt("validation-report").path().required().help(kValidationReport))
          .add(&M15AssessmentTable::pharma_validation,
               opt("pharma-validation").path().required().help(kPharmaValidation))
          .add(&M15AssessmentTable::output, m15_output())
          .add(&M15AssessmentTable::format, format())
          .add(&M15AssessmentTable::deterministic, deterministic()));
  // Takes the assessment table in place of the validation files it was built from.
  group.subcommands.push_back(
      Cmd<M15Map>("map", "Build an M15 Model Analysis Plan artifact from frozen config and assessment-table evidence")
          .runs<&commands::cmd_m15_map>()
          .add(&M15Map::config, opt("config").path().required().help(kConfig))
          .add(&M15Map::assessment_table, opt("assessment-table").path().required().help(kAssessmentTable))
          .add(&M15Map::output, m15_output())
          .add(&M15Map::format, format())
          .add(&M15Map::deterministic, deterministic()));
  // The one command here without --config. It asks for the validation files again next to the MAP
  // and the table, so all four inputs must be given.
  group.subcommands.push_back(
      Cmd<M15Mar>("mar", "Build an M15 Model Analysis Report artifact from MAP and explicit evidence artifacts")
          .runs<&commands::cmd_m15_mar>()
          .add(&M15Mar::map, opt("map").path().required().help(kMap))
          .add(&M15Mar::assessment_table, opt("assessment-table").path().required().help(kAssessmentTable))
          .add(&M15Mar::validation_report, opt("validation-report").path().required().help(kValidationReport))
          .add(&M15Mar::pharma_validation, opt("pharma-validation").path().required().help(kPharmaValidation))
          .add(&M15Mar::output, m15_output())
          .add(&M15Mar::format, format())
          .add(&M15Mar::deterministic, deterministic()));
  // Stands outside the chain: the config is its only input.
  group.subcommands.push_back(
      Cmd<M15ProfileDiff>("profile-diff",
                          "Compare profile-specific framing and mandatory sections across the supported M15 profiles")
          .runs<&commands::cmd_m15_profile_diff>()
          .add(&M15ProfileDiff::config, opt("config").path().required().help(kConfig))
          .add(&M15ProfileDiff::output, m15_output())
          .add(&M15ProfileDiff::format, format())
          .add(&M15ProfileDiff::deterministic, deterministic()));
  // Needs each earlier artifact, so it runs last. It has no --format, unlike the other four;
  // adding one would also need a field in M15Bundle to bind it to.
  group.subcommands.push_back(
      Cmd<M15Bundle>("bundle", "Build an M15 bundle manifest from frozen config and previously generated M15 artifacts")
          .runs<&commands::cmd_m15_bundle>()
          .add(&M15Bundle::config, opt("config").path().required().help(kConfig))
          .add(&M15Bundle::assessment_table, opt("assessment-table").path().required().help(kAssessmentTable))
          .add(&M15Bundle::map, opt("map").path().required().help(kMap))
          .add(&M15Bundle::mar, opt("mar").path().required().help(kMar))
          .add(&M15Bundle::validation_report, opt("validation-report").path().required().help(kValidationReport))
          .add(&M15Bundle::pharma_validation, opt("pharma-validation").path().required().help(kPharmaValidation))
          .add(&M15Bundle::output, m15_output())
          .add(&M15Bundle::deterministic, deterministic()));
  return group;
}

}  // namespace qx::cli::grammar
