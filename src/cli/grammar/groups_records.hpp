// Records of the small command groups trex, preprocess, export and config: one field per option, in declaration order,
// filled from the grammar table in grammar/groups.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `trex import-config`
struct TrexImportConfig {
  std::filesystem::path config;
  std::filesystem::path out;
  std::optional<std::filesystem::path> report;
  std::uint64_t threads = 0;
  std::filesystem::path workspace_out;
  std::optional<std::filesystem::path> python;
  bool overwrite = false;
};

// `preprocess smooth`
struct PreprocessSmooth {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  double max_variation = 0.0;
};

// `preprocess prune`
struct PreprocessPrune {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  double threshold = 0.0;
};

// `export histfactory`
struct ExportHistfactory {
  std::filesystem::path input;
  std::filesystem::path out_dir;
  bool overwrite = false;
  std::string prefix;
  std::optional<std::filesystem::path> python;
};

// `config schema`
struct ConfigSchema {
  std::optional<std::string> name;
};

}  // namespace qx::cli::args
