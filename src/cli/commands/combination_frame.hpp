// The frame every measurement-combination handler runs in: the clock and
// the thread figures of its metrics, reading its input documents, writing its
// document as JSON or Markdown, and the metrics document written last.
//
// Three kinds of handler share it. Run handlers size the process pool from
// --threads and only then start their clock (start_run); post-processing
// handlers use no pool and start their clock first (start_post_processing);
// the specification builder takes no time at all. A read failure is the
// system's message, a parse failure "failed to parse <what> <path>" over the
// JSON reader's message with its position, an engine refusal its display
// text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>


#include "cli/commands/handler.hpp"
#include "cli/documents/combination_metrics.hpp"
#include "cli/grammar/value_lists.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/input_documents.hpp"
#include "cli/support/output.hpp"
#include "combination/spec.hpp"
#include "core/json/value.hpp"

namespace qx::cli::commands::combination {

// The engine's solver of a --solver, --lhs-solver or --rhs-solver value.
qx::combination::CombinationSolver engine_solver(CombinationSolver solver);
// "numerical", "numerical-paper", "analytic-perturbative" or "auto": the
// name of the solver asked for, never the one `auto` settled on.
std::string_view solver_label(CombinationSolver solver);

// The clock of one handler with the thread figures its metrics report.
struct Frame {
  support::Stopwatch clock;
  std::uint64_t threads = 1;
  bool parity = true;
};

// Sizes the process pool from --threads (parity off), then starts the clock.
// The metrics report the count as given and parity exactly for 1.
Frame start_run(std::uint64_t threads);
// Starts the clock; the metrics report threads 1 and parity true.
Frame start_post_processing();

// The file read whole as UTF-8 text.
support::CmdResult<std::string> read_input_text(const std::filesystem::path& path);

// The file read whole and parsed by `parse` (a whole-document reader); a
// parse failure names the file as the <what> it should have been.
template <class Parse>
auto read_document(const std::filesystem::path& path, std::string_view what, Parse&& parse)
    -> support::CmdResult<typename decltype(parse(std::string_view{}))::value_type> {
  return support::read_input_document(path, what, parse);
}

// The value pretty-printed into --output, or onto standard output with one
// line feed.
HandlerResult write_json_document(const std::optional<std::filesystem::path>& output, const core::json::Value& value);

// The document as JSON (`to_json`) or as its Markdown rendering (`render`,
// which may refuse), written into --output or onto standard output; the
// Markdown gets nothing added.
template <class Doc, class ToJson, class Render>
HandlerResult write_artifact(const std::optional<std::filesystem::path>& output, ArtifactFormat format, const Doc& doc,
                             ToJson&& to_json, Render&& render) {
  if (format == ArtifactFormat::Json) return write_json_document(output, to_json(doc));
  auto text = render(doc);
  if (!text) return support::cmd_fail(text.error());
  if (auto ok = support::write_text_output(output, *text); !ok) return support::cmd_fail(ok.error());
  return {};
}

// With a --json-metrics path: reads the clock, then builds the handler's map
// with `make_map` and writes the metrics document "tarvelin_metrics_v0" for
// `command`. "-" means standard output, after the main document. Without a
// path nothing happens.
template <class MakeMap>
HandlerResult finish_with_metrics(const std::optional<std::filesystem::path>& json_metrics, const Frame& frame,
                                  std::string_view command, MakeMap&& make_map) {
  if (!json_metrics) return {};
  const double wall_time_s = frame.clock.elapsed_s();
  return support::write_metrics(json_metrics, command, frame.threads, frame.parity, wall_time_s,
                                documents::combination_metrics_value(make_map()));
}

}  // namespace qx::cli::commands::combination
