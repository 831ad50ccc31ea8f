// Reading steps of the M15 builders; see result.hpp.
#include "regulatory/result.hpp"

#include "core/files.hpp"
#include "core/json/value_reader.hpp"

namespace qx::regulatory {

// Carries an input document from path to bytes to JSON value and turns failures of the core
// library into command errors on the way. Both reading steps name the path through with_context,
// which takes over only the cause's payload text as the inner message.
core::ErrorChain with_context(const core::CoreError& cause, std::string context) {
  return core::ErrorChain(cause.payload_text()).context(std::move(context));
}

M15Result<std::string> read_input_file(const std::filesystem::path& path) {
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return std::unexpected(with_context(bytes.error(), "failed to read " + path.string()));
  return std::string(bytes->begin(), bytes->end());
}

M15Result<core::json::Value> parse_input_value(std::string_view bytes, const std::filesystem::path& path) {
  // The JSON reader wants unsigned bytes; the cast views the caller's buffer without copying it.
  auto value = core::json::parse_value_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!value) return std::unexpected(with_context(value.error(), "failed to parse " + path.string()));
  return std::move(*value);
}

}  // namespace qx::regulatory
