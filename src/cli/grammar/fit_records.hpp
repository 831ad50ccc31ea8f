// Records of the binned fit command: one field per option, in declaration order,
// filled from the grammar table in grammar/fit.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `fit`
struct Fit {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::string> gpu;
  bool parity = false;
  std::vector<std::string> fit_regions;
  std::vector<std::string> validation_regions;
  bool asimov = false;
};

}  // namespace qx::cli::args
