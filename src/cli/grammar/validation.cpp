// Grammar of the validation-report, fault-tree-mc and convert commands.
#include "cli/commands/fault_tree.hpp"
#include "cli/commands/regulatory.hpp"
#include "cli/commands/unbinned.hpp"
#include "cli/grammar/builder.hpp"
#include "cli/grammar/families.hpp"
#include "cli/grammar/validation_records.hpp"
#include "cli/support/count_caps.hpp"

namespace qx::cli::grammar {

using namespace qx::cli::args;

// Builds the command descriptions for the validation report, the fault-tree simulation and the
// ROOT-to-Parquet conversion. Each builder starts a Cmd over one record type, binds the handler
// with runs, then ties each option to a record field through a member pointer. The finished chain
// converts to the CommandSpec that is returned. Nothing runs here: the builders share no state and
// can be called in any order. Options marked required fill plain fields, while those with neither
// a default nor the required mark fill std::optional fields or, for the repeatable one, a vector.
CommandSpec build_validation_report_command() {
  return Cmd<ValidationReport>("validation-report",
                               "Unified validation report pack (Tide4 + workspace fingerprint) (+ optional PDF)")
      .runs<&commands::cmd_validation_report>()
      .add(&ValidationReport::tide4,
           opt("tide4").path().required().help("Tide4 master report JSON (from `tests/tide4_master_report.py`)"))
      .add(&ValidationReport::workspace,
           opt("workspace").path().required().help("Workspace JSON used for dataset/model fingerprinting"))
      .add(&ValidationReport::out, opt("out").path().required().help("Output JSON path (`validation_report_v1`)"))
      .add(&ValidationReport::pdf,
           opt("pdf").path().help("Optional output PDF path (rendered via `python -m tarvelin.validation_report ...`)"))
      .add(&ValidationReport::python,
           opt("python").path().help(
               "Python executable used for rendering (defaults to `$TARVELIN_PYTHON` if set, else `python3` on PATH)"))
      .add(&ValidationReport::deterministic,
           opt("deterministic")
               .flag()
               .def("false")
               .help("Make JSON/PDF output deterministic (stable ordering; omit timestamps/timings)"));
}

// Defaults are written as texts here and differ from the record's own initialisers: n_scenarios
// starts at 0 in FaultTreeMc but is 10000000 when the option is left out. A record built by hand,
// without this table, therefore lacks these defaults and must set them itself. The scenario cap
// enters this table through the long help text, so the wording follows kMaxScenarios when that
// constant changes.
CommandSpec build_fault_tree_mc_command() {
  return Cmd<FaultTreeMc>("fault-tree-mc", "Monte Carlo fault-tree simulation (aviation reliability)")
      .runs<&commands::cmd_fault_tree_mc>()
      .add(&FaultTreeMc::config,
           opt("config").short_name('c').path().required().help("Input JSON config with fault tree spec"))
      .add(&FaultTreeMc::n_scenarios,
           opt("n-scenarios")
               .unsigned_()
               .def("10000000")
               .help("Number of MC scenarios", support::capped_help("Number of MC scenarios", support::kMaxScenarios)))
      .add(&FaultTreeMc::seed, opt("seed").u64().def("42").help("RNG seed"))
      .add(&FaultTreeMc::device, opt("device").text().def("cpu").help("Device: \"cpu\" or \"cuda\""))
      .add(&FaultTreeMc::chunk_size, opt("chunk-size").unsigned_().def("0").help("Scenarios per chunk (0 = auto)"))
      .add(&FaultTreeMc::output,
           opt("output").short_name('o').path().help("Output file for results (pretty JSON). Defaults to stdout"));
}

// The option is typed as --observable but carries the id "observables", so a lookup or dependency
// by id must use the plural. Each occurrence adds one text to the vector, and the text is kept
// whole: mass:100:180 has three parts and mass:m_inv:100:180 has four, and telling them apart is
// left to the code that reads the record. An absent --max-events leaves the optional empty, which
// differs from an explicit 0.
CommandSpec build_convert_command() {
  return Cmd<Convert>("convert", "Convert ROOT TTree branches to Parquet (unbinned event-level schema v1)",
                      "Convert ROOT TTree branches to Parquet (unbinned event-level schema v1).\n\nExample: tarvelin "
                      "convert --input data.root --tree MyTree --output events.parquet \\ --observable mass:100:180 "
                      "--observable pt:0:500")
      .runs<&commands::cmd_convert>()
      .add(&Convert::input, opt("input").short_name('i').path().required().help("Input ROOT file"))
      .add(&Convert::tree, opt("tree").text().required().help("TTree name inside the ROOT file"))
      .add(&Convert::output, opt("output").short_name('o').path().required().help("Output Parquet file path"))
      .add(&Convert::observables, opt("observable")
                                      .id("observables")
                                      .text()
                                      .value_names({"SPEC"})
                                      .repeatable()
                                      .help("Observable specification (repeatable)",
                                            "Observable specification (repeatable).\n\nFormat: `name:low:high` or "
                                            "`name:expr:low:high`. Example: `mass:100:180` or `mass:m_inv:100:180`."))
      .add(&Convert::selection, opt("selection").text().help("Selection expression (ROOT expression language)"))
      .add(&Convert::weight, opt("weight").text().help("Per-event weight expression"))
      .add(&Convert::max_events, opt("max-events").unsigned_().help("Maximum number of events to write"));
}

}  // namespace qx::cli::grammar
