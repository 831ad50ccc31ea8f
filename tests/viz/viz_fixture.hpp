// Shared helpers of the plot-artifact tests: small hand-written models, the
// reference directory, a fixed clock and whole-document printing.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "../inference/binned_fixture.hpp"
#include "core/json/writer.hpp"
#include "viz/clock.hpp"

namespace qx::viz::testing {

using inference::testing::model_from_json_text;

inline std::filesystem::path reference_dir(const char* name) {
  return std::filesystem::path(TARVELIN_REFERENCE_DIR) / name;
}

inline std::string pretty(const nlohmann::json& value) { return core::json::json_to_string_pretty(value); }

// Holds the builders' clock at a fixed reading for one test.
class FixedClock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t) {
    reading() = t;
    previous_ = set_clock_source_for_testing([] { return reading(); });
  }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  ~FixedClock() { set_clock_source_for_testing(previous_); }

 private:
  static std::chrono::system_clock::time_point& reading() {
    static std::chrono::system_clock::time_point t;
    return t;
  }
  ClockSource previous_;
};

inline std::chrono::system_clock::time_point at_ms(long long ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace qx::viz::testing
