// The closing steps every binned command shares, in their fixed order: the
// result (to --output or standard output), the metrics document (with
// --json-metrics, "-" meaning standard output) and the reproducibility bundle
// (with --bundle). A failure stops the sequence; what was written stays.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

#include "cli/support/errors.hpp"
#include "core/files.hpp"
#include "inference/optimize/optimizer.hpp"

namespace qx::cli::support {

// The optimizer settings of every binned command: max_iter 1000, tol 1e-6,
// automatic memory, bounds by clamping.
inline inference::OptimizerConfig binned_optimizer_config() { return inference::OptimizerConfig{1000, 1e-6, 0, false}; }

// Wall-clock seconds since construction.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double elapsed_s() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Writes the result (see output.hpp).
CmdResult<void> write_result(const std::optional<std::filesystem::path>& output, const core::json::Value& result);
// The same for a result already written as pretty JSON text.
CmdResult<void> write_result_text(const std::optional<std::filesystem::path>& output, std::string_view result_text);
// The same for a result handed over in pieces as it is written.
CmdResult<void> write_result_pieces(const std::optional<std::filesystem::path>& output,
                                    const core::TextProducer& produce);

// Builds "tarvelin_metrics_v0" around `metrics` (empty extra timings) and
// writes it; nothing happens without a path.
CmdResult<void> write_metrics(const std::optional<std::filesystem::path>& path, std::string_view command,
                              std::uint64_t threads, bool parity, double wall_time_s, core::json::Value metrics);

// Writes the bundle; nothing happens without a directory.
CmdResult<void> write_bundle(const std::optional<std::filesystem::path>& dir, std::string_view command_id,
                             const core::json::Value& args, const std::filesystem::path& input,
                             const core::json::Value& result);
// The same for a result already written as pretty JSON text.
CmdResult<void> write_bundle_text(const std::optional<std::filesystem::path>& dir, std::string_view command_id,
                                  const core::json::Value& args, const std::filesystem::path& input,
                                  std::string_view result_text);


}  // namespace qx::cli::support
