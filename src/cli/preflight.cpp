// The checks before a command runs; see preflight.hpp.
#include "cli/preflight.hpp"

#include "cli/commands/unbinned_frame.hpp"
#include "cli/grammar/actions.hpp"
#include "cli/support/destinations.hpp"
#include "cli/support/run_bundle/stage.hpp"
#include "core/files.hpp"

namespace qx::cli {

bool writes_repro_bundle(const CommandRecord& command) { return command.spec().policy.bundle != BundlePolicy::None; }

commands::HandlerResult preflight(const CommandRecord& command, const commands::BundleDir& bundle,
                                  std::string_view command_name) {
  if (command.holds<args::Version>()) return {};
  const BundlePolicy policy = command.spec().policy.bundle;
  if (bundle && policy == BundlePolicy::None) {
    return std::unexpected(core::ErrorChain("--bundle is not supported by `" + std::string(command_name) +
                                            "`: it writes no reproducibility bundle"));
  }
  const CommandActions* actions = command.spec().actions;
  support::OutputDestinations destinations;
  if (actions != nullptr) {
    const RecordOutputs outputs = actions->outputs(command.value());
    destinations.output = outputs.output;
    destinations.json_metrics = outputs.json_metrics;
    for (const NamedInput& input : outputs.inputs) destinations.inputs.push_back({input.option, input.path});
    destinations.to_standard_output = outputs.to_standard_output;
  }
  destinations.output_may_be_input = command.spec().policy.output_may_be_input;
  destinations.bundle = bundle;
  // What a run killed outright left of a bundle there is cleared first, so
  // that the bundle directory holds what it held before that run.
  if (bundle) {
    if (auto ok = support::recover_interrupted_bundle(*bundle); !ok) return ok;
  }
  if (auto ok = support::check_output_destinations(destinations); !ok || !bundle) return ok;
  // A specification the bundle cannot store fails now, not after the fits
  // and the result; one that cannot be read is left to the command's own
  // loading, which reports it in its words.
  if (policy == BundlePolicy::WritesWithSpec && actions != nullptr) {
    if (const auto spec = actions->bundled_spec(command.value()); spec && core::read_file_bytes(*spec)) {
      return commands::unbinned_frame::check_bundle_spec(*spec);
    }
  }
  return {};
}

}  // namespace qx::cli
