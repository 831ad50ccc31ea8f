// The failure of reading a configuration file: the operating system's I/O
// error, the JSON reader's error or the YAML reader's error. Each displays as
// its own message (with the reader's path and position), which commands show
// after "Error: " without adding context.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/variant_error.hpp"
#include "core/yaml/read_error.hpp"

namespace qx::config {

class ConfigError : public core::VariantError<ConfigError, core::IoError, core::JsonError, core::yaml::ReadError> {
 public:
  enum class Kind : std::uint8_t { Io = 0, Json = 1, Yaml = 2 };

  static ConfigError io(core::IoError e) { return ConfigError(std::move(e)); }
  static ConfigError json(core::JsonError e) { return ConfigError(std::move(e)); }
  static ConfigError yaml(core::yaml::ReadError e) { return ConfigError(std::move(e)); }
  // A CoreError of the Io or Json kind; any other kind is kept as its display
  // text under Io.
  static ConfigError from_core(const core::CoreError& e);

  const core::IoError* as_io() const { return get_if<core::IoError>(); }
  const core::JsonError* as_json() const { return get_if<core::JsonError>(); }
  const core::yaml::ReadError* as_yaml() const { return get_if<core::yaml::ReadError>(); }

  std::string to_string() const;

 private:
  explicit ConfigError(Payload payload) : VariantError(std::move(payload)) {}
};

template <class T>
using ConfigResult = std::expected<T, ConfigError>;

}  // namespace qx::config
