// The frame the unbinned specification commands share: the worker pool,
// loading and compiling the specification, the POI named by the
// specification, and the closing writes in their fixed order (result,
// metrics document, reproducibility bundle). A failure in the metrics or the
// bundle comes after the result is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/support/errors.hpp"
#include "core/json/value.hpp"
#include "inference/optimize/optimizer.hpp"
#include "unbinned/model.hpp"
#include "unbinned/spec/records.hpp"

namespace qx::cli::commands::unbinned_frame {

using support::CmdResult;

// The optimizer settings of every unbinned fit unless a command says
// otherwise: max_iter 1000, tol 1e-6, automatic memory, clamped bounds.
inline inference::OptimizerConfig default_optimizer() { return inference::OptimizerConfig{1000, 1e-6, 0, false}; }

// Sizes the worker pool from --threads, compensated summation off.
void configure_pool(std::uint64_t threads);

// The loader's and compiler's errors, unchanged. With `text_read`, the
// specification's text as read is kept there.
CmdResult<unbinned::spec::UnbinnedSpecV0> load_spec(const std::filesystem::path& path,
                                                    std::string* text_read = nullptr);
CmdResult<unbinned::UnbinnedModel> compile_spec(const unbinned::spec::UnbinnedSpecV0& spec,
                                                const std::filesystem::path& path);

// The position of the first parameter named exactly model.poi; none when the
// specification names no POI; "unknown POI parameter name: '{}'" when no
// parameter has that name.
CmdResult<std::optional<std::size_t>> spec_poi_index(const unbinned::spec::UnbinnedSpecV0& spec);

// What a scan or test over weighted events says of its statistics (target
// `target`): at INFO that they are 2 delta NLL times `q_scale`, or, where
// the scale is NaN, at WARN that they are null. Nothing for a scale of 1.
void log_q_scale(std::string_view target, double q_scale);

// Where a command's documents go and what its bundle records.
struct FrameOutputs {
  std::string_view command_id;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::filesystem::path> bundle;
  std::filesystem::path bundle_input;  // the file stored as the bundle's input
  bool bundle_input_is_spec = true;    // the input must then parse as JSON
};

// The specification a bundle stores as its input must be JSON: fails with
// "--bundle requires a JSON unbinned spec (got non-JSON at {}): {}", or with
// the read error. Checked before the command's work and again when the
// bundle is written.
CmdResult<void> check_bundle_spec(const std::filesystem::path& spec);

// Writes the result (pretty JSON text), then (with a metrics path) the metrics document around
// `metrics` with `extra_timing` merged beside the wall time, then (with a
// bundle directory) the bundle with `bundle_args`. A specification input
// that is not JSON fails the bundle with "--bundle requires a JSON unbinned
// spec (got non-JSON at {}): {}".
CmdResult<void> write_outputs_text(const FrameOutputs& out, std::string_view result_text, double wall_time_s,
                                   core::json::Value metrics, core::json::Value extra_timing,
                                   const core::json::Value& bundle_args);

}  // namespace qx::cli::commands::unbinned_frame
