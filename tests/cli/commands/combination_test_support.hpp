// Shared by the measurement-combination command tests
// (combine_measurements_test.cpp, combination_frame_test.cpp,
// combination_chain_test.cpp): where the fixtures and golden files are, a
// run that must succeed, the JSON readers and the specification documents
// they build (the inputs of tests/combination/reference/).
//
// Set TARVELIN_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate
// change; check the difference by hand before committing it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../run_binary.hpp"
#include "../work_dir.hpp"
#include "test_paths.hpp"

namespace qx::cli::testing::combination {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::cli::testing::run_tarvelin;
using qx::cli::testing::RunResult;
using qx::cli::testing::slurp;
using qx::cli::testing::WorkDir;

inline const fs::path kSource = fs::path(TARVELIN_SOURCE_DIR);
inline const fs::path kFixtures = kSource / "tests/cli/fixtures/combination";
inline const fs::path kGolden = kSource / "tests/cli/golden/combination";

inline std::string fixture(const std::string& name) { return (kFixtures / name).string(); }

inline void expect_golden(const std::string& name, const std::string& text) {
  const fs::path path = kGolden / name;
  if (std::getenv("TARVELIN_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(kGolden);
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, slurp(path.string())) << name;
}

// The run succeeded; its standard error is shown otherwise.
inline RunResult ok_run(const std::vector<std::string>& args) {
  RunResult r = run_tarvelin(args);
  EXPECT_EQ(r.exit_code, 0) << args.front() << ": " << r.err;
  return r;
}

inline json read_json(const std::string& path) { return json::parse(slurp(path)); }

// Every object of the text, at every depth, lists its keys in ascending
// byte order.
inline bool keys_sorted_everywhere(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, value] : v.items()) {
      if (!first && !(previous < key)) return false;
      previous = key;
      first = false;
      if (!keys_sorted_everywhere(value)) return false;
    }
  }
  if (v.is_array()) {
    for (const auto& e : v) {
      if (!keys_sorted_everywhere(e)) return false;
    }
  }
  return true;
}
inline bool text_keys_sorted(const std::string& text) {
  return keys_sorted_everywhere(nlohmann::ordered_json::parse(text));
}

inline json reference() {
  return json::parse(slurp((kSource / "tests/combination/reference/gvm_reference.json").string()));
}

inline json spec_document(const std::vector<double>& values, const json& stat, const json& systematics) {
  json measurements = json::array();
  for (std::size_t i = 0; i < values.size(); ++i)
    measurements.push_back({{"name", "m" + std::to_string(i)}, {"value", values[i]}});
  json systs = json::array();
  for (const auto& s : systematics) {
    systs.push_back({{"name", s["name"]},
                     {"magnitudes", s["magnitudes"]},
                     {"corr", s["corr"]},
                     {"error_on_error", s.value("error_on_error", 0.0)},
                     {"aux_mean", s.value("aux_mean", 0.0)}});
  }
  return {{"schema_version", "tarvelin_measurement_combination_v0"},
          {"poi", "mu"},
          {"measurements", measurements},
          {"stat_covariance", stat},
          {"systematics", systs}};
}

// y = (1.5, -1.5), unit statistical variances, one systematic (0.5, 1) with
// correlation rho and error on error eps.
inline json two_measurement_toy(double rho, double eps = 0.0) {
  return spec_document({1.5, -1.5}, json{{1.0, 0.0}, {0.0, 1.0}},
                       json::array({{{"name", "syst"},
                                     {"magnitudes", {0.5, 1.0}},
                                     {"corr", {{1.0, rho}, {rho, 1.0}}},
                                     {"error_on_error", eps}}}));
}

}  // namespace qx::cli::testing::combination
