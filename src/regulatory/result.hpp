// The result type of the M15 builders and the reading steps they share: a
// value or a command error (a message with its chain of causes), and the
// whole-file read and parse of an input document with the path as context
// ("failed to read {path}", "failed to parse {path}").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/error_chain.hpp"
#include "core/json/value.hpp"

namespace qx::regulatory {

template <class T>
using M15Result = std::expected<T, core::ErrorChain>;

inline std::unexpected<core::ErrorChain> m15_fail(std::string message) {
  return std::unexpected(core::ErrorChain(std::move(message)));
}

// The library error's own text, under `context`.
core::ErrorChain with_context(const core::CoreError& cause, std::string context);

// The file's bytes, or "failed to read {path}" over the system's error.
M15Result<std::string> read_input_file(const std::filesystem::path& path);

// The bytes as a free-form JSON value, or "failed to parse {path}" over the
// JSON reader's error.
M15Result<core::json::Value> parse_input_value(std::string_view bytes, const std::filesystem::path& path);

// A typed document read by `T::from_json`, or "failed to parse {path}".
template <class T>
M15Result<T> parse_input_document(std::string_view bytes, const std::filesystem::path& path) {
  auto doc = T::from_json(bytes);
  if (!doc) return std::unexpected(with_context(doc.error(), "failed to parse " + path.string()));
  return std::move(*doc);
}

}  // namespace qx::regulatory
