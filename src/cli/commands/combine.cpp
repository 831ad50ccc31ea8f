// `combine`: two or more workspaces merged into one (see
// translate/pyhf/workspace_combine.hpp) and written as a workspace document.

#include "cli/commands/binned.hpp"
#include "cli/support/pyhf_schema_warnings.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/utilities.hpp"
#include "core/log.hpp"
#include "translate/pyhf/workspace_combine.hpp"

namespace qx::cli::commands {

using support::cmd_fail;

// Merges two or more workspaces into one document, in the order the loader returns them. Loading,
// merging and conversion each return their error before the result is written; schema refusals of
// the merged workspace are only warned about.
HandlerResult cmd_combine(const args::Combine& options) {
  if (options.inputs.size() < 2) return cmd_fail("combine requires at least 2 input workspaces");
  auto loaded = support::load_workspaces(options.inputs);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<translate::pyhf::CombineInput> inputs;
  inputs.reserve(loaded->size());
  // The index leads back to the path the workspace was loaded from, which labels it in the merge:
  // with inputs a.json and b.json, index 1 gives the label b.json. The workspace is moved out, so
  // loaded must not be read for its contents afterwards.
  for (auto& [index, ws] : *loaded) inputs.push_back({options.inputs[index].string(), std::move(ws)});
  auto combined = translate::pyhf::combine_workspaces(inputs, options.prefix_channels);
  if (!combined) return cmd_fail(combined.error().payload_text());
  support::warn_pyhf_schema_refusals(*combined, "qx_cli::combine");
  auto value = combined->to_value();
  if (!value) return std::unexpected(core::ErrorChain::from(value.error()));
  core::log::info(
      "qx_cli::combine", "combined workspace",
      {{"n_workspaces", std::to_string(inputs.size())}, {"n_channels", std::to_string(combined->channels.size())}});
  return support::write_result(options.output, *value);
}

}  // namespace qx::cli::commands
