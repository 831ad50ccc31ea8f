// Shared helpers of the plot-artifact tests: small hand-written models, the
// reference directory, a fixed clock and whole-document printing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../inference/binned_fixture.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "test_paths.hpp"
#include "viz/clock.hpp"

namespace qx::viz::testing {

using inference::testing::model_from_json_text;

inline std::filesystem::path reference_dir(const char* name) {
  return std::filesystem::path(TARVELIN_REFERENCE_DIR) / name;
}

inline std::string pretty(const core::json::Value& value) { return core::json::json_to_string_pretty(value); }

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

#include "model/model.hpp"

namespace qx::viz::testing {

using model::HistFactoryModel;
using model::ModelChannel;
using model::ModelParameter;
using model::ModelSample;

struct PlainSample {
  std::string name;
  std::vector<double> nominal;
};
struct PlainChannel {
  std::string name;
  std::vector<PlainSample> samples;
  std::vector<double> observed;
};

// A model of fixed yields (no modifiers, no parameters unless given).
inline HistFactoryModel plain_model(const std::vector<PlainChannel>& channels,
                                    std::vector<ModelParameter> parameters = {},
                                    std::optional<std::size_t> poi = std::nullopt) {
  std::vector<ModelChannel> out;
  for (const auto& c : channels) {
    ModelChannel ch;
    ch.name = c.name;
    ch.observed = c.observed;
    for (const auto& s : c.samples) ch.samples.push_back(ModelSample{s.name, s.nominal, {}});
    out.push_back(std::move(ch));
  }
  return HistFactoryModel(poi, std::move(parameters), std::move(out));
}

// A parameter record; constrained with centre and width when a width is given.
inline ModelParameter parameter(std::string name, std::optional<double> center = std::nullopt,
                                std::optional<double> width = std::nullopt, double init = 1.0) {
  ModelParameter p;
  p.name = std::move(name);
  p.init = init;
  p.bounds = {-10.0, 10.0};
  if (width) {
    p.constrained = true;
    p.constraint_center = center;
    p.constraint_sigma = width;
  }
  return p;
}

}  // namespace qx::viz::testing
