// GPU option checks of the toy commands.
#include "cli/commands/unbinned_toy_gpu.hpp"

#include "core/log.hpp"
#include "unbinned/toy_planning.hpp"

namespace qx::cli::commands::toy_gpu {

using support::cmd_fail;

namespace {

// Decides whether the GPU options of a toy command can be met by running on the CPU. For fit toys
// the flags are checked first, without a model; "auto" is resolved later, when the compiled model
// can be inspected. An empty optional as the result means CPU. Hypothesis-test toys need only the
// event estimate, which is held against the same threshold as for fit toys.
constexpr std::string_view kTarget = "qx_cli::unbinned";
constexpr const char* kAutoToCuda = "--gpu auto resolved to cuda, but this binary was built without --features cuda";

void resolved(std::string_view reason) {
  core::log::info(kTarget, "gpu=auto resolved to cpu (reason=" + std::string(reason) + ")");
}

}  // namespace

CmdResult<void> check_fit_toys_flags(const std::optional<std::string>& gpu, bool sample_toys, bool native,
                                     bool has_gpu_shards, std::size_t n_devices) {
  // With no GPU requested, an option that depends on one is an error rather than being ignored;
  // toy sampling is reported first if both are set.
  if (!gpu) {
    if (sample_toys) return cmd_fail("--gpu-sample-toys requires --gpu cuda|metal");
    if (native) return cmd_fail("--gpu-native requires --gpu cuda");
    return {};
  }
  if (*gpu == "auto" && (sample_toys || has_gpu_shards || n_devices > 0 || native)) {
    return cmd_fail(
        "--gpu auto must not be combined with --gpu-devices/--gpu-shards/--gpu-sample-toys/--gpu-native; use --gpu "
        "cuda|metal for explicit control");
  }
  return {};
}

// The order of the tests matters: a sharded run, an untagged density or the Gauss+Exp topology
// settles on the CPU before any events are estimated, so such a request never fails on the
// threshold, however large its toys.
CmdResult<std::optional<std::string>> resolve_fit_toys_auto(const std::optional<std::string>& gpu,
                                                            const unbinned::UnbinnedModel& model, bool sharded,
                                                            const std::vector<NameValue>& overrides) {
  if (!gpu || *gpu != "auto") return gpu;
  if (sharded) {
    resolved("cpu_farm_shard");
    return std::optional<std::string>();
  }
  if (unbinned::has_untagged_density(model)) {
    resolved("flow_pdfs");
    return std::optional<std::string>();
  }
  if (unbinned::is_gauss_exp_topology(model)) {
    resolved("cpu_fused_gauss_exp_topology");
    return std::optional<std::string>();
  }
  // The estimate must use the values the toys are generated with, so overrides replace the initial
  // values by name. When a name is overridden twice the later value wins, and a name the model
  // lacks changes nothing here.
  std::vector<double> params = model.parameter_init();
  const auto names = model.parameter_names();
  for (const NameValue& nv : overrides) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == nv.name) {
        params[i] = nv.value;
        break;
      }
    }
  }
  auto events = unbinned::estimate_expected_events(model, params);
  if (!events) return cmd_fail(events.error());
  // The threshold itself counts as too many: 100000 expected events fail, 99999 go to the CPU.
  if (*events >= kGpuAutoEventsThreshold) return cmd_fail(kAutoToCuda);
  core::log::info(kTarget, "gpu=auto resolved to cpu (reason=estimated_events_per_toy_threshold)",
                  {{"est_events", std::to_string(*events)}});
  return std::optional<std::string>();
}

CmdResult<std::vector<std::uint64_t>> parse_gpu_devices(const std::optional<std::string>& gpu,
                                                        const std::vector<std::uint64_t>& ids) {
  // A list with any id fails whatever the GPU option says, so a successful result is always empty.
  if (!ids.empty()) return cmd_fail("--gpu-devices requires --gpu cuda");
  (void)gpu;
  return std::vector<std::uint64_t>();
}

CmdResult<void> plan_gpu_toy_shards(const std::optional<std::string>& gpu, const std::optional<std::uint64_t>& shards) {
  (void)gpu;
  // Presence is tested, not the number, so an explicit shard count of 0 fails too.
  if (shards) return cmd_fail("--gpu-shards currently requires --gpu cuda");
  return {};
}

// Takes an estimate made by the caller, so unlike the fit-toys variant it needs no model and has
// no shortcuts by topology.
CmdResult<void> resolve_hypotest_toys_auto(std::uint64_t estimated_events) {
  if (estimated_events >= kGpuAutoEventsThreshold) return cmd_fail(kAutoToCuda);
  core::log::info(kTarget, "gpu=auto resolved to cpu (reason=estimated_events_per_toy_threshold)",
                  {{"estimated_events_per_toy", std::to_string(estimated_events)}});
  return {};
}

}  // namespace qx::cli::commands::toy_gpu
