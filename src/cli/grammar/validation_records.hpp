// Records of the validation-report, fault-tree-mc and convert commands: one field per option, in declaration order,
// filled from the grammar table in grammar/validation.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `validation-report`
struct ValidationReport {
  std::filesystem::path tide4;
  std::filesystem::path workspace;
  std::filesystem::path out;
  std::optional<std::filesystem::path> pdf;
  std::optional<std::filesystem::path> python;
  bool deterministic = false;
};

// `fault-tree-mc`
struct FaultTreeMc {
  std::filesystem::path config;
  std::uint64_t n_scenarios = 0;
  std::uint64_t seed = 0;
  std::string device;
  std::uint64_t chunk_size = 0;
  std::optional<std::filesystem::path> output;
};

// `convert`
struct Convert {
  std::filesystem::path input;
  std::string tree;
  std::filesystem::path output;
  std::vector<std::string> observables;
  std::optional<std::string> selection;
  std::optional<std::string> weight;
  std::optional<std::uint64_t> max_events;
};

}  // namespace qx::cli::args
