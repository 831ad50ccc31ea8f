/*
 * Reads a plot configuration over a base and later checks its names against what is drawn. Both
 * steps report failure as an error chain whose outer context names the configuration file and
 * whose inner cause keeps the reader's or checker's own message.
 */
#include "cli/commands/plot_config.hpp"

#include <string>

#include "core/error_chain.hpp"
#include "core/files.hpp"
#include "core/text_utf8.hpp"
#include "viz_render/render.hpp"

namespace qx::cli::commands {

support::CmdResult<viz::VizConfig> read_plot_config(const std::optional<std::filesystem::path>& path,
                                                    const viz::VizConfig& base) {
  // Without a path nothing is read or parsed, so this branch cannot fail.
  if (!path) return base;
  auto text = core::read_file_text(*path);
  // A read error passes on without the parse context, which keeps an unreadable file distinct from
  // a rejected one.
  if (!text) return support::cmd_fail(text.error());
  auto config = viz_render::load_viz_config(*text, base);
  if (!config) {
    return std::unexpected(core::ErrorChain(config.error().payload_text())
                               .context("failed to parse plot configuration " + core::utf8_lossy(path->string())));
  }
  return std::move(*config);
}

core::ErrorChain plot_config_failure(const std::filesystem::path& path, std::string cause) {
  return core::ErrorChain(std::move(cause))
      .context("plot configuration " + core::utf8_lossy(path.string()) + " names what is not drawn");
}

support::CmdResult<void> check_plot_config_names(const std::filesystem::path& path, const viz::VizConfig& config,
                                                 const viz::DrawnNames& drawn) {
  if (auto unknown = viz::unknown_config_name(config, drawn)) {
    return std::unexpected(plot_config_failure(path, std::move(*unknown)));
  }
  return {};
}

}  // namespace qx::cli::commands
