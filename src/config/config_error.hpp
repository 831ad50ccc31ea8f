// The failure of reading a configuration file: the operating system's I/O
// error, the JSON reader's error or the YAML reader's error. Each displays as
// its own message (with the reader's path and position), which commands show
// after "Error: " without adding context.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/yaml/read_error.hpp"

namespace qx::config {

class ConfigError {
 public:
  enum class Kind : std::uint8_t { Io = 0, Json = 1, Yaml = 2 };

  static ConfigError io(core::IoError e) { return ConfigError(std::move(e)); }
  static ConfigError json(core::JsonError e) { return ConfigError(std::move(e)); }
  static ConfigError yaml(core::yaml::ReadError e) { return ConfigError(std::move(e)); }
  // A CoreError of the Io or Json kind; any other kind is kept as its display
  // text under Io.
  static ConfigError from_core(const core::CoreError& e);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const core::IoError* as_io() const { return std::get_if<core::IoError>(&payload_); }
  const core::JsonError* as_json() const { return std::get_if<core::JsonError>(&payload_); }
  const core::yaml::ReadError* as_yaml() const { return std::get_if<core::yaml::ReadError>(&payload_); }

  std::string to_string() const;

 private:
  explicit ConfigError(std::variant<core::IoError, core::JsonError, core::yaml::ReadError> payload)
      : payload_(std::move(payload)) {}

  std::variant<core::IoError, core::JsonError, core::yaml::ReadError> payload_;
};

template <class T>
using ConfigResult = std::expected<T, ConfigError>;

}  // namespace qx::config
