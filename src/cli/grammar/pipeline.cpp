// Grammar of the pipeline commands: run, validate, build-hists.
#include "cli/commands/pipeline.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/pipeline_records.hpp"

namespace qx::cli::grammar {

namespace {
// Describes three commands as data: each function builds a CommandSpec that names the handler to
// run and ties every option to a field of the command's record through a member pointer. Nothing
// is parsed or executed here. The option kinds and required marks given here are what the parser
// later checks, and the field type has to suit the option's kind. The array names the file that
// build-hists writes into its output folder.
constexpr std::string_view kBuildHistsFiles[] = {"workspace.json"};
}  // namespace

using namespace qx::cli::args;

// Since the config is a required path, the parser refuses both a missing option and an empty one
// such as "--config=" before cmd_run has anything to read.
CommandSpec build_run_command() {
  return Cmd<Run>("run", "One-command workflow: HistFactory export → workspace → fit → artifacts")
      .runs<&commands::cmd_run>()
      .writes_bundle()
      .add(&Run::config,
           opt("config").path().required().help("Run config (YAML by default; JSON if extension is .json)"));
}

// Has its own record and handler even though its single option looks like that of run, so an
// option added to one command does not appear in the other.
CommandSpec build_validate_command() {
  return Cmd<Validate>("validate", "Validate a run config / analysis spec (no execution)")
      .runs<&commands::cmd_validate>()
      .add(&Validate::config,
           opt("config").path().required().help(
               "Run config (legacy) or analysis spec v0 (YAML by default; JSON if extension is .json)"));
}

// Two options are mandatory, config and out-dir; if both are left out, the parser names them in
// one message. An overwrite flag that is not typed is still filled in as false. A change to the
// file name written by the handler must be repeated in kBuildHistsFiles.
CommandSpec build_build_hists_command() {
  return Cmd<BuildHists>("build-hists",
                         "Build histograms from ntuples (TRExFitter config, ReadFrom=NTUP) and emit `workspace.json`",
                         "Build histograms from ntuples (TRExFitter config, ReadFrom=NTUP) and emit "
                         "`workspace.json`.\n\nThis is the \"NTUP pipeline\" entrypoint: it reads TTrees, applies "
                         "selection/weights, fills histograms, and writes a pyhf JSON workspace.")
      .runs<&commands::cmd_build_hists>()
      .add(&BuildHists::config, opt("config").path().required().help("Path to TRExFitter config file (text)"))
      .add(&BuildHists::base_dir, opt("base-dir")
                                      .path()
                                      .help("Base directory for resolving relative ROOT file paths",
                                            "Base directory for resolving relative ROOT file paths.\n\nDefaults to the "
                                            "directory containing `--config`."))
      .add(&BuildHists::out_dir, opt("out-dir")
                                     .path()
                                     .writes_into(kBuildHistsFiles)
                                     .required()
                                     .help("Output directory (will contain `workspace.json`)"))
      .add(&BuildHists::overwrite, opt("overwrite")
                                       .flag()
                                       .def("false")
                                       .help("Allow writing into a non-empty `--out-dir` (overwrites known filenames)"))
      .add(&BuildHists::coverage_json,
           opt("coverage-json").path().help("Also emit a JSON coverage report (unknown keys/attrs) to this path"))
      .add(&BuildHists::expr_coverage_json,
           opt("expr-coverage-json")
               .path()
               .help("Also emit a JSON expression coverage report (selection/weight/variable + weight systematics)",
                     "Also emit a JSON expression coverage report (selection/weight/variable + weight "
                     "systematics).\n\nThis is intended to help parity work against legacy TREx configs by flagging "
                     "unsupported constructs early and listing required branch names."));
}

}  // namespace qx::cli::grammar
