// `combine`: two or more workspaces merged into one. Channels and
// observations are concatenated in input order (optionally prefixed with the
// input index); parameter settings are merged by name, the first one
// winning; one measurement "combined" replaces the inputs' measurements.
#include <map>
#include <set>


#include "cli/commands/binned.hpp"
#include "cli/support/pyhf_schema_warnings.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/utilities.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"

namespace qx::cli::commands {

namespace {
using support::cmd_fail;
namespace pyhf = translate::pyhf;

// The list text of the conflict message: ["a", "b"] with JSON string escapes.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    core::json::append_json_string(out, names[i]);
  }
  return out + "]";
}
}  // namespace

support::CmdResult<pyhf::Workspace> combine_workspaces(
    const std::vector<std::pair<std::size_t, pyhf::Workspace>>& inputs, bool prefix_channels) {
  if (!prefix_channels) {
    std::map<std::string, std::size_t> counts;
    for (const auto& [index, ws] : inputs) {
      for (const auto& ch : ws.channels) ++counts[ch.name];
    }
    std::vector<std::string> conflicts;
    for (const auto& [name, n] : counts) {
      if (n > 1) conflicts.push_back(name);
    }
    if (!conflicts.empty()) {
      return cmd_fail("channel name conflicts: " + quoted_list(conflicts) +
                      ". Use --prefix-channels to auto-prefix, or rename channels in inputs.");
    }
  }
  pyhf::Workspace out;
  std::set<std::string> used;
  for (const auto& [index, ws] : inputs) {
    for (const auto& ch : ws.channels) {
      const std::string name = prefix_channels ? "ws" + std::to_string(index) + "_" + ch.name : ch.name;
      if (!used.insert(name).second) {
        return cmd_fail("duplicate channel name '" + name + "' after prefixing (workspace " + std::to_string(index) +
                        ")");
      }
      pyhf::Channel copy = ch;
      copy.name = name;
      out.channels.push_back(std::move(copy));
      if (const pyhf::Observation* obs = ws.find_observation(ch.name)) {
        out.observations.push_back(pyhf::Observation{name, obs->data});
      }
    }
  }
  pyhf::Measurement combined;
  combined.name = "combined";
  const auto& first = inputs.front().second;
  combined.config.poi = first.measurements.empty() ? "mu" : first.measurements.front().config.poi;
  std::set<std::string> seen;
  for (const auto& [index, ws] : inputs) {
    for (const auto& m : ws.measurements) {
      for (const auto& p : m.config.parameters) {
        if (seen.insert(p.name).second) combined.config.parameters.push_back(p);
      }
    }
  }
  out.measurements.push_back(std::move(combined));
  out.version = "1.0.0";
  return out;
}

HandlerResult cmd_combine(const args::Combine& options) {
  if (options.inputs.size() < 2) return cmd_fail("combine requires at least 2 input workspaces");
  auto inputs = support::load_workspaces(options.inputs);
  if (!inputs) return std::unexpected(inputs.error());
  auto combined = combine_workspaces(*inputs, options.prefix_channels);
  if (!combined) return std::unexpected(combined.error());
  support::warn_pyhf_schema_refusals(*combined, "qx_cli::combine");
  auto value = combined->to_value();
  if (!value) return std::unexpected(core::ErrorChain::from(value.error()));
  core::log::info(
      "qx_cli::combine", "combined workspace",
      {{"n_workspaces", std::to_string(inputs->size())}, {"n_channels", std::to_string(combined->channels.size())}});
  return support::write_result(options.output, *value);
}

}  // namespace qx::cli::commands
