// Records of the pipeline commands: run, validate, build-hists: one field per option, in declaration order,
// filled from the grammar table in grammar/pipeline.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `run`
struct Run {
  std::filesystem::path config;
};

// `validate`
struct Validate {
  std::filesystem::path config;
};

// `build-hists`
struct BuildHists {
  std::filesystem::path config;
  std::optional<std::filesystem::path> base_dir;
  std::filesystem::path out_dir;
  bool overwrite = false;
  std::optional<std::filesystem::path> coverage_json;
  std::optional<std::filesystem::path> expr_coverage_json;
};

}  // namespace qx::cli::args
