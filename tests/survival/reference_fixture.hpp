// The committed reference fixtures of the survival, regression and bootstrap
// tests (tests/survival/reference, written by tools/survival_reference.R
// and tools/survival_reference.py).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "test_paths.hpp"

namespace qx::survival::testing {

// Loads a committed JSON fixture by file name and converts its arrays to the vectors the tests
// work with. The path starts from the source directory macro, so the working directory does not
// matter. A file that cannot be opened shows up as a parse exception.
inline nlohmann::json load_reference(const std::string& name) {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/tests/survival/reference/" + name);
  return nlohmann::json::parse(in);
}

// JSON has no NaN, so null stands for it here.
inline std::vector<double> doubles(const nlohmann::json& j) {
  std::vector<double> out;
  for (const auto& v : j) out.push_back(v.is_null() ? std::nan("") : v.get<double>());
  return out;
}

inline std::vector<bool> flags(const nlohmann::json& j) {
  std::vector<bool> out;
  for (const auto& v : j) out.push_back(v.get<double>() != 0.0);
  return out;
}

// The cast drops any fraction: 2.0 becomes 2.
inline std::vector<std::int64_t> labels(const nlohmann::json& j) {
  std::vector<std::int64_t> out;
  for (const auto& v : j) out.push_back(static_cast<std::int64_t>(v.get<double>()));
  return out;
}

// Rows of the columns given.
inline std::vector<std::vector<double>> rows_of(const std::vector<std::vector<double>>& columns) {
  // The first column sets the row count, so there must be at least one column and none may be
  // shorter than it.
  std::vector<std::vector<double>> rows(columns.front().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const auto& c : columns) rows[i].push_back(c[i]);
  }
  return rows;
}

}  // namespace qx::survival::testing
