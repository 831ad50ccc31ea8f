// Result, metrics and bundle writing of the binned commands.
#include "cli/support/command_tail.hpp"

#include "cli/support/bundle.hpp"
#include "cli/support/metrics.hpp"
#include "cli/support/output.hpp"

namespace qx::cli::support {

// Hands a command's finished result, metrics and bundle to their writers and reports a failure as
// a command error. The functions share no state and never call one another, so the caller keeps
// the order of the steps and stops at the first failure. An absent path is passed on by the result
// functions, whose writer picks the destination, but makes the metrics and bundle functions
// succeed without doing anything.
CmdResult<void> write_result(const std::optional<std::filesystem::path>& output, const core::json::Value& result) {
  if (auto ok = write_json_output(output, result); !ok) return cmd_fail(ok.error());
  return {};
}

CmdResult<void> write_result_text(const std::optional<std::filesystem::path>& output, std::string_view result_text) {
  if (auto ok = write_pretty_json_text(output, result_text); !ok) return cmd_fail(ok.error());
  return {};
}

CmdResult<void> write_result_pieces(const std::optional<std::filesystem::path>& output,
                                    const core::TextProducer& produce) {
  if (auto ok = write_pretty_json_pieces(output, produce); !ok) return cmd_fail(ok.error());
  return {};
}

CmdResult<void> write_metrics(const std::optional<std::filesystem::path>& path, std::string_view command,
                              std::uint64_t threads, bool parity, double wall_time_s, core::json::Value metrics) {
  if (!path) return {};
  // The empty object fills the slot for extra timings. The metrics value is moved into the
  // document, and if building fails nothing is written.
  auto doc = build_json_metrics(command, threads, parity, wall_time_s, core::json::Value::object(), std::move(metrics));
  if (!doc) return cmd_fail(doc.error());
  if (auto ok = write_json_output(metrics_target(path), *doc); !ok) return cmd_fail(ok.error());
  return {};
}

CmdResult<void> write_bundle(const std::optional<std::filesystem::path>& dir, std::string_view command_id,
                             const core::json::Value& args, const std::filesystem::path& input,
                             const core::json::Value& result) {
  if (!dir) return {};
  // The bundle writer already returns a command result, so its error passes through without
  // cmd_fail.
  return write_repro_bundle(*dir, command_id, args, input, result);
}

CmdResult<void> write_bundle_text(const std::optional<std::filesystem::path>& dir, std::string_view command_id,
                                  const core::json::Value& args, const std::filesystem::path& input,
                                  std::string_view result_text) {
  if (!dir) return {};
  return write_repro_bundle_text(*dir, command_id, args, input, result_text);
}

}  // namespace qx::cli::support
