// The analysis specification that `import trex-config --analysis-yaml` writes
// beside the workspace: it names the TREx configuration as the run's input
// (mode "trex_config_txt") and carries the settings of the later steps (fit,
// profile scan, report, baseline gate), all switched off but the import.
// Built as a free-form JSON value, so every mapping comes out with its keys
// in byte order when rendered as YAML.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qx::cli::documents {

// The host part of the schema URLs of the program's documents.
inline constexpr std::string_view kSchemaHost = "https://tarvelin.dev";

// The configuration file's name without its last extension ("my.fit" for
// "my.fit.config"; ".hidden" stays whole), or "trex_config" when the path
// has no file name or the stem is not valid UTF-8.
std::string trex_config_stem(const std::filesystem::path& config);

// The specification for a configuration with this stem. `config_path` and
// `base_dir` are recorded as typed (`base_dir` null when not given).
core::json::Value trex_config_analysis_spec(std::string_view stem, std::string_view config_path,
                                            const std::optional<std::string>& base_dir);

}  // namespace qx::cli::documents
