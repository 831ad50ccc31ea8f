// Records of the `m15` group: one field per option, in declaration order,
// filled from the grammar table in grammar/m15.cpp.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/grammar/value_lists.hpp"

namespace qx::cli::args {

// `m15 assessment-table`
struct M15AssessmentTable {
  std::filesystem::path config;
  std::filesystem::path validation_report;
  std::filesystem::path pharma_validation;
  std::optional<std::filesystem::path> output;
  ArtifactFormat format{};
  bool deterministic = false;
};

// `m15 map`
struct M15Map {
  std::filesystem::path config;
  std::filesystem::path assessment_table;
  std::optional<std::filesystem::path> output;
  ArtifactFormat format{};
  bool deterministic = false;
};

// `m15 mar`
struct M15Mar {
  std::filesystem::path map;
  std::filesystem::path assessment_table;
  std::filesystem::path validation_report;
  std::filesystem::path pharma_validation;
  std::optional<std::filesystem::path> output;
  ArtifactFormat format{};
  bool deterministic = false;
};

// `m15 profile-diff`
struct M15ProfileDiff {
  std::filesystem::path config;
  std::optional<std::filesystem::path> output;
  ArtifactFormat format{};
  bool deterministic = false;
};

// `m15 bundle`
struct M15Bundle {
  std::filesystem::path config;
  std::filesystem::path assessment_table;
  std::filesystem::path map;
  std::filesystem::path mar;
  std::filesystem::path validation_report;
  std::filesystem::path pharma_validation;
  std::optional<std::filesystem::path> output;
  bool deterministic = false;
};

}  // namespace qx::cli::args
