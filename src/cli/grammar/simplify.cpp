// Grammar of the `simplify` group: its one subcommand with every option,
// value kind, default and help text.
#include "cli/commands/simplify.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/simplify_records.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

namespace {

// Describes the command that derives a simplified-likelihood artifact from a fitted workspace, and
// attaches it to a group entry supplied by the caller. The row binds each option to a field of the
// record, and the handler then works from that filled record. Inputs, derive configuration and the
// three provenance labels are required, so a run without one of them is refused while the command
// line is read. Description, output and report stay optional fields, which lets the handler see
// that they were left out.
CommandSpec workspace() {
  using W = SimplifyWorkspace;
  // The pool is sized from `--threads` before the handler starts, so that row must stay while this
  // policy is set.
  return Cmd<W>("workspace", "Derive a research-grade simplified-likelihood artifact from a fitted pyhf workspace")
      .runs<&commands::cmd_simplify_workspace>()
      .pool(PoolPolicy::Threads)
      .add(&W::input, opt("input").short_name('i').path().required().help("Input workspace (pyhf JSON)"))
      .add(&W::fit, opt("fit").path().required().help("Fit result JSON providing the nuisance state and covariance"))
      .add(&W::derive_config, opt("derive-config")
                                  .path()
                                  .required()
                                  .help("Derive/export config (schema `tarvelin_simplified_likelihood_derive_v0`)"))
      .add(&W::experiment,
           opt("experiment").text().required().help("Metadata: experiment label written into the derived artifact"))
      .add(&W::analysis_id,
           opt("analysis-id").text().required().help("Metadata: analysis identifier written into the derived artifact"))
      .add(&W::reference, opt("reference")
                              .text()
                              .required()
                              .help("Metadata: public or internal provenance reference for the derived artifact"))
      .add(&W::description, opt("description").text().help("Optional free-form description for the derived artifact"))
      .add(&W::output, opt("output").short_name('o').path().help(
                           "Output file for the derived simplified likelihood (pretty JSON). Defaults to stdout"))
      .add(&W::report, opt("report").path().help("Optional machine-readable export report for the derive/export run"))
      .add(&W::threads, opt("threads").unsigned_().def("1").help("Threads (0 = auto). Use 1 for deterministic parity"));
}

}  // namespace

CommandSpec build_simplify_commands(CommandSpec group) {
  // Appending leaves whatever the caller already put in the group untouched.
  group.subcommands.push_back(workspace());
  return group;
}

}  // namespace qx::cli::grammar
