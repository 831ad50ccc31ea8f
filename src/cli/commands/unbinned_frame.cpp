// The shared frame of the unbinned specification commands.
#include "cli/commands/unbinned_frame.hpp"

#include <cmath>
#include <limits>


#include "cli/support/bundle.hpp"
#include "cli/support/metrics.hpp"
#include "cli/support/output.hpp"
#include "core/files.hpp"
#include "core/json/value_reader.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/parallel.hpp"
#include "unbinned/spec/compile.hpp"
#include "unbinned/spec/reader.hpp"

namespace qx::cli::commands::unbinned_frame {

using support::cmd_fail;

// Supplies the steps that unbinned commands put around their own statistics. A command sizes the
// worker pool, loads the specification and compiles the resulting record into a model; the closing
// writer then sends one result text to the output and, if asked, to the bundle. Errors come back
// as values, and the writer stops at the first one. This code keeps no state of its own, so the
// specification and model belong to the caller.
void configure_pool(std::uint64_t threads) { core::configure_thread_pool(threads, false); }

CmdResult<unbinned::spec::UnbinnedSpecV0> load_spec(const std::filesystem::path& path, std::string* text_read) {
  return unbinned::spec::load_unbinned_spec(path, text_read);
}

CmdResult<unbinned::UnbinnedModel> compile_spec(const unbinned::spec::UnbinnedSpecV0& spec,
                                                const std::filesystem::path& path) {
  return unbinned::spec::compile_unbinned_spec(spec, path);
}

CmdResult<std::optional<std::size_t>> spec_poi_index(const unbinned::spec::UnbinnedSpecV0& spec) {
  // A missing POI is a success holding an empty optional, so callers must test both the result and
  // the optional inside it before using the index.
  if (!spec.model.poi) return std::optional<std::size_t>();
  const auto& params = spec.model.parameters;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].name == *spec.model.poi) return std::optional<std::size_t>(i);
  }
  return cmd_fail("unknown POI parameter name: '" + *spec.model.poi + "'");
}

void log_q_scale(std::string_view target, double q_scale) {
  // Exactly 1 means nothing was rescaled. NaN compares unequal to 1 and so reaches the next test,
  // which must come before the message that prints the scale.
  if (q_scale == 1.0) return;
  if (std::isnan(q_scale)) {
    core::log::warn(target,
                    "the events carry weights and the POI's sandwich variance could not be formed at the free fit: "
                    "the weighted likelihood's 2 delta NLL is not chi-square, so q_mu and q0 are null");
    return;
  }
  core::log::info(target,
                  "the events carry weights: q_mu and q0 are 2 delta NLL times q_scale, the POI's inverse-Hessian "
                  "variance over its sandwich variance at the free fit",
                  {{"q_scale", core::format_shortest(q_scale)}});
}

CmdResult<void> check_bundle_spec(const std::filesystem::path& spec) {
  auto bytes = core::read_file_bytes(spec);
  if (!bytes) return cmd_fail(bytes.error());
  // Parsed only to learn whether the file is JSON; the value is dropped.
  auto parsed = core::json::parse_value_bytes(*bytes);
  if (!parsed) {
    return cmd_fail("--bundle requires a JSON unbinned spec (got non-JSON at " + spec.string() +
                    "): " + parsed.error().payload_text());
  }
  return {};
}

namespace {

CmdResult<void> write_bundle(const FrameOutputs& out, const core::json::Value& args, std::string_view result_text) {
  // No bundle directory is a success with nothing written, so the writer can call this
  // unconditionally.
  if (!out.bundle) return {};
  // An input that is not a specification skips the JSON check and goes to the bundle writer as it
  // is.
  if (out.bundle_input_is_spec) {
    if (auto ok = check_bundle_spec(out.bundle_input); !ok) return ok;
  }
  return support::write_repro_bundle_text(*out.bundle, out.command_id, args, out.bundle_input, result_text);
}

}  // namespace

CmdResult<void> write_outputs_text(const FrameOutputs& out, std::string_view result_text, double wall_time_s,
                                   core::json::Value metrics, core::json::Value extra_timing,
                                   const core::json::Value& bundle_args) {
  if (auto ok = support::write_pretty_json_text(out.output, result_text); !ok) return cmd_fail(ok.error());
  if (out.json_metrics) {
    // The metrics and timing values are moved into the document, so they must not be read after
    // this call.
    auto doc = support::build_json_metrics(out.command_id, out.threads, false, wall_time_s,
                                           std::move(extra_timing), std::move(metrics));
    if (!doc) return cmd_fail(doc.error());
    if (auto ok = support::write_json_output(support::metrics_target(out.json_metrics), *doc); !ok) {
      return cmd_fail(ok.error());
    }
  }
  // Comes last and gets the same text as the output file, so the bundle's result matches what the
  // command wrote.
  return write_bundle(out, bundle_args, result_text);
}

}  // namespace qx::cli::commands::unbinned_frame
