// The plot configuration a command reads from its --config file, for
// `viz render` and the report's rendered pages alike.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/support/errors.hpp"
#include "viz/config/viz_config.hpp"

namespace qx::cli::commands {

// The file read whole and loaded over `base` (no file: `base` itself). A
// key the configuration does not know is warned about, naming the key and
// the file, and otherwise ignored. Failures: the file system's error for an
// unreadable file; for a rejected one "failed to parse plot configuration
// {path}", caused by the configuration reader's message (the field, the rule
// and the position).
support::CmdResult<viz::VizConfig> read_plot_config(const std::optional<std::filesystem::path>& path,
                                                    const viz::VizConfig& base = viz::VizConfig::defaults());

}  // namespace qx::cli::commands
