// The plot configuration a command reads from its --config file, for
// `viz render` and the report's rendered pages alike.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/support/errors.hpp"
#include "viz/config/config_names.hpp"
#include "viz/config/viz_config.hpp"

namespace qx::cli::commands {

// The file read whole and loaded over `base` (no file: `base` itself).
// Failures: the file system's error for an unreadable file; for a rejected
// one (a key the configuration does not know among them) "failed to parse
// plot configuration {path}", caused by the configuration reader's message
// (the key path, the rule and the position).
support::CmdResult<viz::VizConfig> read_plot_config(const std::optional<std::filesystem::path>& path,
                                                    const viz::VizConfig& base = viz::VizConfig::defaults());

// Refuses a configuration read from `path` that names a channel or sample
// `drawn` does not hold: "plot configuration {path} names what is not drawn",
// caused by the name, the nearest known one and the known ones.
support::CmdResult<void> check_plot_config_names(const std::filesystem::path& path, const viz::VizConfig& config,
                                                 const viz::DrawnNames& drawn);

// The context of a failure that comes from the configuration read from
// `path`.
core::ErrorChain plot_config_failure(const std::filesystem::path& path, std::string cause);

}  // namespace qx::cli::commands
