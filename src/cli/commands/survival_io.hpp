// The frame the survival and churn handlers share: read the input file whole
// and parse it with the command's document reader (a read failure is the
// system's message; a parse failure names the file, with the reader's own
// message as its cause), and close with the result (to
// --output or standard output) followed by the bundle. Also the log target
// and the warning of a variance that has no standard error.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands/handler.hpp"
#include "cli/support/command_tail.hpp"
#include "cli/support/errors.hpp"
#include "cli/support/input_documents.hpp"
#include "core/files.hpp"
#include "core/json/value.hpp"

namespace qx::cli::commands {

inline constexpr std::string_view kSurvivalTarget = "qx_cli::survival";

// The whole file as UTF-8 text, read by T::from_json; a refusal is
// "failed to parse <what> <input>" over the reader's message.
template <class T>
support::CmdResult<T> read_text_document(const std::filesystem::path& input, std::string_view what) {
  return support::read_input_document(input, what, [](std::string_view text) { return T::from_json(text); });
}

// The result, written as pretty JSON text, then (with a bundle directory) the
// bundle. A bundle failure leaves the result written.
inline HandlerResult write_result_text_and_bundle(const std::optional<std::filesystem::path>& output,
                                                  const BundleDir& bundle, std::string_view command_id,
                                                  const core::json::Value& args, const std::filesystem::path& input,
                                                  std::string_view result_text) {
  if (auto ok = support::write_result_text(output, result_text); !ok) return ok;
  return support::write_bundle_text(bundle, command_id, args, input, result_text);
}

// One line on standard error (the "Wrote", warning and summary lines).
inline void print_stderr_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// sqrt(variance) as a JSON number; null with a warning naming the
// coefficient when the variance is negative or not a number (no standard
// error exists then, and 0 would claim a zero-width interval).
core::json::Value standard_error_value(double variance, std::string_view what, std::string_view name);

}  // namespace qx::cli::commands
