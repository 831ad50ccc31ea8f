// The dispatcher: runs exactly one command handler for the parsed command
// record and returns its result unchanged; prints nothing of its own except
// the `version` line and the parity line of `fit`.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/handler.hpp"
#include "cli/commands/unbinned.hpp"
#include "cli/grammar/records.hpp"

namespace qx::cli {

commands::HandlerResult dispatch(const Commands& command, const commands::BundleDir& bundle, bool interp_root);

// How a command treats a --gpu value: every command refuses "cuda" and
// "metal" (this build has no GPU back-end); "auto" is handed on by the toy
// commands only; the unknown-device text lists 'auto' for some commands.
enum class GpuPolicy { Plain, AutoListed, AutoPassed, AutoPassedListed };
commands::HandlerResult refuse_gpu(const std::optional<std::string>& gpu, GpuPolicy policy);

// The `--observable` texts of `convert`, in order; the first bad one fails.
std::expected<std::vector<commands::ObservableSpec>, core::ErrorChain> read_observables(
    const std::vector<std::string>& texts);

}  // namespace qx::cli
