// The baseline comparison gate of a specification run: the comparison script
// beside the program (its build tree's checkout or its installation; never
// one found from the working directory) run with the default interpreter,
// its output captured, PYTHONPATH pointing at the program's Python package.
// The run passes when the script exits with 0; the report it writes is not
// read here.
#include "pipeline/baseline_gate.hpp"
#include "cli/commands/run_steps.hpp"
#include "cli/support/child_process.hpp"
#include "cli/support/python_tools.hpp"
#include "core/log.hpp"
#include "core/text_utf8.hpp"
#include "pipeline/paths.hpp"

namespace qx::cli::commands::run_steps {

namespace fs = std::filesystem;

support::CmdResult<std::optional<fs::path>> run_baseline_compare_gate(const fs::path& spec_path,
                                                                      const config::AnalysisSpecV0& spec) {
  const config::BaselineCompareGate& gate = spec.gates.baseline_compare;
  if (!gate.enabled) return std::optional<fs::path>();
  auto call = pipeline::prepare_baseline_gate(gate, spec_path, support::own_executable());
  if (!call) return std::unexpected(call.error());

  support::ChildCommand child;
  child.program = support::default_python_executable();
  child.args = call->args;
  // Set even when empty, so that the script sees exactly this search path:
  // the program's package, then the absolute entries of the user's own
  // PYTHONPATH (a relative or empty one would name the working folder).
  child.env.emplace_back("PYTHONPATH", support::absolute_python_path(call->python_dir, true));
  // The script's own folder stays off the module search path.
  child.env.emplace_back("PYTHONSAFEPATH", "1");
  auto outcome = support::run_child_process(child);
  if (!outcome) {
    return support::cmd_fail("failed to run baseline_compare gate helper (python=" + child.program +
                             ", script=" + pipeline::display(call->script) + "): " + outcome.error());
  }
  if (outcome->exit_status == 0 && outcome->signal == 0) {
    core::log::info(kRunTarget, "analysis spec baseline_compare gate passed",
                    {{"report", pipeline::display(call->report)}});
    return std::optional<fs::path>(call->report);
  }
  return support::cmd_fail("analysis spec baseline_compare gate failed (status=" + outcome->status_text() +
                           "). Report: " + pipeline::display(call->report) + "\nstdout:\n" +
                           core::utf8_lossy(outcome->stdout_text) + "\nstderr:\n" +
                           core::utf8_lossy(outcome->stderr_text));
}

}  // namespace qx::cli::commands::run_steps
