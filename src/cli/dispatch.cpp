// Dispatch: the chosen command's entry runs its record. The steps every
// entry may ask for before its handler (refusing GPU requests this build
// cannot serve, the parity line of `fit`, sizing the thread pool of the
// binned commands) are defined here once.
#include "cli/dispatch.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "cli/grammar/actions.hpp"
#include "core/parallel.hpp"

namespace qx::cli {

using commands::BundleDir;
using commands::HandlerResult;

HandlerResult refuse_gpu(const std::optional<std::string>& gpu, GpuPolicy policy) {
  if (!gpu || policy == GpuPolicy::None) return {};
  const std::string& device = *gpu;
  if (device == "cuda") return std::unexpected(core::ErrorChain("--gpu cuda requires building with --features cuda"));
  if (device == "metal")
    return std::unexpected(core::ErrorChain("--gpu metal requires building with --features metal"));
  const bool auto_passed = policy == GpuPolicy::AutoPassed || policy == GpuPolicy::AutoPassedListed;
  if (device == "auto" && auto_passed) return {};
  const bool lists_auto = policy == GpuPolicy::AutoListed || policy == GpuPolicy::AutoPassedListed;
  return std::unexpected(
      core::ErrorChain("unknown --gpu device: " + device +
                       (lists_auto ? ". Use 'cuda', 'metal', or 'auto'" : ". Use 'cuda' or 'metal'")));
}

// The process-wide pool of a binned command, set here once from its
// --threads (and --parity for `fit`) before the handler runs; parity itself
// travels with the loaded model to the kernels. An absurd count is lowered
// to a few workers per logical processor, with a warning.
void prepare_pool(std::uint64_t threads, bool parity) {
  if (parity) {
    std::fputs("Parity mode: Kahan summation, threads=1, Accelerate disabled\n", stderr);
    std::fflush(stderr);
  }
  core::configure_thread_pool(threads, parity);
}

HandlerResult dispatch(const CommandRecord& command, const BundleDir& bundle, bool interp_root) {
  const CommandSpec& spec = command.spec();
  if (spec.actions == nullptr) throw std::logic_error("the command '" + spec.name + "' has no handler in the table");
  return spec.actions->run(command.value(), spec.policy, RunContext{bundle, interp_root});
}

}  // namespace qx::cli
