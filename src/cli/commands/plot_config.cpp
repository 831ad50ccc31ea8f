#include "cli/commands/plot_config.hpp"

#include <string>
#include <vector>

#include "core/error_chain.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text_utf8.hpp"
#include "viz_render/render.hpp"

namespace qx::cli::commands {

support::CmdResult<viz::VizConfig> read_plot_config(const std::optional<std::filesystem::path>& path,
                                                    const viz::VizConfig& base) {
  if (!path) return base;
  auto text = core::read_file_text(*path);
  if (!text) return support::cmd_fail(text.error());
  std::vector<std::string> unknown;
  auto config = viz_render::load_viz_config(*text, &unknown, base);
  const std::string file = core::utf8_lossy(path->string());
  if (!config) {
    return std::unexpected(
        core::ErrorChain(config.error().payload_text()).context("failed to parse plot configuration " + file));
  }
  for (const std::string& key : unknown) {
    core::log::warn("qx_cli::viz", "unknown key `" + key + "` in plot configuration " + file + " is ignored");
  }
  return std::move(*config);
}

}  // namespace qx::cli::commands
