// Handlers of the config group: `config schema` prints an embedded schema.
#include "cli/commands/config.hpp"

#include "cli/support/errors.hpp"
#include "cli/support/output.hpp"
#include "schemas/schemas.hpp"

namespace qx::cli::commands {

HandlerResult cmd_config_schema(const args::ConfigSchema& options) {
  const std::string name = options.name.value_or("analysis_spec_v0");
  if (const auto text = schemas::find_schema(name)) {
    // The text ends with its own CR LF; nothing is added.
    if (auto ok = support::print_stdout(*text); !ok) return support::cmd_fail(ok.error());
    return {};
  }
  std::string message = "unknown schema name: " + name + ". Known: ";
  const auto names = schemas::schema_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += names[i];
  }
  return support::cmd_fail(std::move(message));
}

}  // namespace qx::cli::commands
