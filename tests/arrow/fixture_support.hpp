// Helpers shared by the arrow tests: the fixture directory, whole-file bytes,
// small Float64 tables, and comparing an array with the values a peer
// reader recorded in expected.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "arrow/record_batch.hpp"
#include "test_paths.hpp"

namespace qx::arrow::testing {

inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests" / "arrow" / "fixtures";
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path);

// A batch of Float64 columns named `names`, with `metadata`; column j holds
// values[j]; `nullable` applies to every field.
RecordBatch float64_batch(const std::vector<std::string>& names, const std::vector<std::vector<double>>& values,
                          Metadata metadata = {}, bool nullable = false);

// Empty when `array` holds exactly `expected` (a JSON array: null for a null
// row); otherwise a description of the first difference.
std::string compare_values(const Array& array, const nlohmann::json& expected);

}  // namespace qx::arrow::testing
