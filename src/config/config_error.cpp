// Display of configuration-file failures; see config_error.hpp.
#include "config/config_error.hpp"

namespace qx::config {

// Narrows a CoreError by trying as_io and then as_json, and copies the payload it finds.
ConfigError ConfigError::from_core(const core::CoreError& e) {
  if (const core::IoError* io = e.as_io()) return ConfigError::io(*io);
  if (const core::JsonError* js = e.as_json()) return ConfigError::json(*js);
  return ConfigError::io(core::IoError{e.to_string(), 0});
}

// The generic lambda requires each payload type to have its own to_string.
std::string ConfigError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, payload());
}

}  // namespace qx::config
