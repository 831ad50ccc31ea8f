// The shared frame of the measurement-combination handlers.
#include "cli/commands/combination_frame.hpp"

#include <limits>


#include "core/files.hpp"
#include "core/parallel.hpp"

namespace qx::cli::commands::combination {

namespace comb = qx::combination;

comb::CombinationSolver engine_solver(CombinationSolver solver) {
  switch (solver) {
    case CombinationSolver::Numerical:
      return comb::CombinationSolver::Numerical;
    case CombinationSolver::NumericalPaper:
      return comb::CombinationSolver::NumericalPaper;
    case CombinationSolver::AnalyticPerturbative:
      return comb::CombinationSolver::AnalyticPerturbative;
    case CombinationSolver::Auto:
      // Leaves the switch for the final return, which also gives a value outside the enumerators a
      // defined result.
      break;
  }
  return comb::CombinationSolver::Auto;
}

// Goes through the engine's enum so that the spelling comes from the engine's own name table.
std::string_view solver_label(CombinationSolver solver) { return comb::solver_name(engine_solver(solver)); }

Frame start_run(std::uint64_t threads) {
  // Must come before the Stopwatch below is built, or sizing the pool would count as run time.
  core::configure_thread_pool(threads, false);
  // Parity follows the requested count alone: 1 gives true, while 0 or 8 gives false.
  return Frame{support::Stopwatch(), threads, threads == 1};
}

Frame start_post_processing() { return Frame{support::Stopwatch(), 1, true}; }

support::CmdResult<std::string> read_input_text(const std::filesystem::path& path) {
  auto text = core::read_file_text(path);
  if (!text) return support::cmd_fail(text.error());
  // Moves the string out of the reader's result, so a large document is not copied on its way to
  // the caller.
  return std::move(*text);
}

HandlerResult write_json_document(const std::optional<std::filesystem::path>& output, const core::json::Value& value) {
  return support::write_result(output, value);
}

}  // namespace qx::cli::commands::combination
