// Records of the `simplify` group: one field per option, in declaration order,
// filled from the grammar table in grammar/simplify.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qx::cli::args {

// `simplify workspace`
struct SimplifyWorkspace {
  std::filesystem::path input;
  std::filesystem::path fit;
  std::filesystem::path derive_config;
  std::string experiment;
  std::string analysis_id;
  std::string reference;
  std::optional<std::string> description;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> report;
  std::uint64_t threads = 1;
};

}  // namespace qx::cli::args
