// Reading the configuration of `run` and `validate`.
#include "cli/commands/run_config_file.hpp"

#include <string>

#include "core/error_chain.hpp"
#include "core/text_utf8.hpp"

namespace qx::cli::commands {

support::CmdResult<pipeline::LoadedRunConfig> read_run_configuration(const std::filesystem::path& path) {
  auto loaded = pipeline::load_run_config(path);
  if (loaded) return std::move(*loaded);
  core::ErrorChain cause(loaded.error().to_string());
  // Returned without the parse context, since a file that could not be read was never parsed.
  if (loaded.error().as_io() != nullptr) return std::unexpected(std::move(cause));
  // utf8_lossy keeps the message valid text even when the path holds bytes that are not UTF-8.
  return std::unexpected(
      std::move(cause).context("failed to parse run configuration " + core::utf8_lossy(path.string())));
}

}  // namespace qx::cli::commands
