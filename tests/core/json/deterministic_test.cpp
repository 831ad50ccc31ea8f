// The deterministic normalisation.
#include <gtest/gtest.h>

#include "core/json/deterministic.hpp"
#include "core/json/value_reader.hpp"

namespace qx::core::json {
namespace {

using json = Value;

// Parses an input text and an expected text into Values, runs make_json_deterministic on the input
// in place and compares the trees, so spacing in the table's texts doesn't matter. The rows pin
// two effects: run-dependent members are overwritten with a zero or an empty string at whatever
// depth they sit, and arrays under certain keys are sorted by name. A second pass over the result
// must change nothing.
Value parsed(const char* text) { return parse_value(text).value(); }

TEST(DeterministicJson, NormalisesAsSpecified) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // In the samples row the sort keys are "", "b", "c" and "z": a "name" of the wrong kind does not
  // fall back to "sample_name", so the element with name 3 goes first. "é" follows "z" because its
  // first UTF-8 byte, 0xC3, is above 0x7A when compared unsigned.
  const Case cases[] = {
      {"volatile members anywhere",
       R"({"timestamp": "2026-01-01", "fit_s": 1.5, "x": [{"wall_s": null, "created_unix_ms": 7, "stdout_tail": "log"}],
           "elapsed_s": {"a": 1}, "predict_s": 2})",
       R"({"timestamp": 0, "fit_s": 0.0, "x": [{"wall_s": 0.0, "created_unix_ms": 0, "stdout_tail": ""}],
           "elapsed_s": 0.0, "predict_s": 0.0})"},
      {"channel texts beside bin counts stay", R"({"channels": ["b", "a"], "n_bins_per_channel": [3, 5]})",
       R"({"channels": ["b", "a"], "n_bins_per_channel": [3, 5]})"},
      {"channel texts alone sort", R"({"channels": ["b", "a"]})", R"({"channels": ["a", "b"]})"},
      {"channel objects sort by channel_name",
       R"({"channels": [{"channel_name": "SR"}, {"channel_name": "CR"}], "n_bins_per_channel": 1})",
       R"({"channels": [{"channel_name": "CR"}, {"channel_name": "SR"}], "n_bins_per_channel": 1})"},
      {"samples by name, else sample_name; a non-text name sorts empty",
       R"({"samples": [{"sample_name": "z"}, {"name": "b"}, {"name": 3, "sample_name": "a"}, {"sample_name": "c"}]})",
       R"({"samples": [{"name": 3, "sample_name": "a"}, {"name": "b"}, {"sample_name": "c"}, {"sample_name": "z"}]})"},
      {"unnamed elements keep their order in front",
       R"({"entries": [{"name": "b"}, {"x": 2}, {"name": "a"}, {"x": 1}]})",
       R"({"entries": [{"x": 2}, {"x": 1}, {"name": "a"}, {"name": "b"}]})"},
      {"groups and observations; a proper prefix first",
       R"({"groups": ["ab", "a", "b"], "observations": [{"name": "é"}, {"name": "z"}]})",
       R"({"groups": ["a", "ab", "b"], "observations": [{"name": "z"}, {"name": "é"}]})"},
      {"other keys and number arrays keep their order",
       R"({"parameters": ["b", "a"], "worst_cases": [2, 1], "entries": [3, 1]})",
       R"({"parameters": ["b", "a"], "worst_cases": [2, 1], "entries": [3, 1]})"},
      {"nested arrays are ordered before their parents",
       R"({"entries": [{"name": "b", "samples": ["y", "x"]}, {"name": "a", "fit_s": 9}]})",
       R"({"entries": [{"name": "a", "fit_s": 0.0}, {"name": "b", "samples": ["x", "y"]}]})"},
  };
  for (const auto& c : cases) {
    json v = parsed(c.in);
    make_json_deterministic(v);
    EXPECT_EQ(v, parsed(c.out)) << c.what;
    // Idempotent.
    json again = v;
    make_json_deterministic(again);
    EXPECT_EQ(again, v) << c.what;
  }
  // Zero is written as 0.0 for the timings and 0 for the stamps.
  json v = parsed(R"({"fit_s": 3, "timestamp": 1.5})");
  // The inputs have the opposite number kinds, an integer timing and a fractional stamp, so the
  // resulting kind must come from the key and not from the old value.
  make_json_deterministic(v);
  EXPECT_TRUE(v["fit_s"].is_number_float());
  EXPECT_TRUE(v["timestamp"].is_number_unsigned());
}

}  // namespace
}  // namespace qx::core::json
