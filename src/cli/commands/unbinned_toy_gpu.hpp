// The GPU options of the toy commands, checked against a build without a GPU
// back-end: a request reaches the handlers only absent or as "auto", and
// "auto" either resolves to the CPU (logging why) or fails. The device list
// and the device shard plan are always empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/values.hpp"
#include "cli/support/errors.hpp"
#include "unbinned/model.hpp"

namespace qx::cli::commands::toy_gpu {

using support::CmdResult;

// `unbinned-fit-toys`, before the specification is read: the GPU flags
// against the request.
CmdResult<void> check_fit_toys_flags(const std::optional<std::string>& gpu, bool sample_toys, bool native,
                                     bool has_gpu_shards, std::size_t n_devices);

// `unbinned-fit-toys`, after compilation: resolves "auto" (shard, untagged
// densities, the fused Gauss+Exp topology, then the expected events at the
// initial values with the --set overrides) to none, or fails.
CmdResult<std::optional<std::string>> resolve_fit_toys_auto(const std::optional<std::string>& gpu,
                                                            const unbinned::UnbinnedModel& model, bool sharded,
                                                            const std::vector<NameValue>& overrides);

// A non-empty device list needs a GPU back-end.
CmdResult<std::vector<std::uint64_t>> parse_gpu_devices(const std::optional<std::string>& gpu,
                                                        const std::vector<std::uint64_t>& ids);

// Device shards need a GPU back-end.
CmdResult<void> plan_gpu_toy_shards(const std::optional<std::string>& gpu, const std::optional<std::uint64_t>& shards);

// `unbinned-hypotest-toys`: "auto" resolved by the expected events per toy
// (the larger of the two generation points).
CmdResult<void> resolve_hypotest_toys_auto(std::uint64_t estimated_events);

inline constexpr std::uint64_t kGpuAutoEventsThreshold = 100000;

}  // namespace qx::cli::commands::toy_gpu
