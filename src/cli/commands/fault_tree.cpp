// Handler of the fault-tree Monte Carlo command: read the specification,
// check the device, simulate, write the result.
#include "cli/commands/fault_tree.hpp"

#include "cli/documents/fault_tree.hpp"
#include "cli/support/count_caps.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/progress.hpp"
#include "survival/fault_tree_mc.hpp"

namespace qx::cli::commands {

HandlerResult cmd_fault_tree_mc(const args::FaultTreeMc& options) {
  if (auto ok = support::check_cap("--n-scenarios", options.n_scenarios, support::kMaxScenarios); !ok) return ok;
  auto spec = support::read_input_document(options.config, "fault-tree specification", [](std::string_view text) {
    return documents::fault_tree_spec_from_json(text);
  });
  if (!spec) return std::unexpected(spec.error());
  // The device is checked only after the file was read, so a missing file is
  // reported first.
  if (options.device != "cpu") return support::cmd_fail("unsupported device: '" + options.device + "'");
  if (auto valid = survival::validate_fault_tree(*spec); !valid) return support::cmd_fail(valid.error());
  for (const std::string& w : survival::fault_tree_warnings(*spec)) {
    core::log::warn("qx_cli::fault_tree", options.config.string() + ": " + w);
  }
  const core::progress::Scope progress("scenarios", core::progress::Unit::trial, options.n_scenarios);
  auto result = survival::fault_tree_monte_carlo(*spec, options.n_scenarios, options.seed, options.chunk_size);
  if (!result) return support::cmd_fail(result.error());
  std::string json = documents::fault_tree_mc_result_to_json_pretty(*result);
  if (!support::file_target(options.output)) json.push_back('\n');
  if (auto w = support::write_text_output(options.output, json); !w) return support::cmd_fail(w.error());
  return {};
}

}  // namespace qx::cli::commands
