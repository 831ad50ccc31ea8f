// Records of the binned test, toy, limit and scan commands: one field per option, in declaration order,
// filled from the grammar table in grammar/binned.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `audit`
struct Audit {
  std::filesystem::path input;
  std::string format;
  // An empty optional means the option was not given: extraction resets the field then, so a
  // handler can tell an omitted value from any real one.
  std::optional<std::filesystem::path> output;
};

// `hypotest`
struct Hypotest {
  std::filesystem::path input;
  // This zero does not serve as a default. A plain field bound to an option takes exactly one
  // value during extraction, so a missing value is an error and does not pass as 0.0.
  double mu = 0.0;
  bool expected_set = false;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  // Cmd::pool checks at compile time that the record has a member called `threads`, so renaming it
  // breaks commands with a pool policy.
  std::uint64_t threads = 0;
};

// `significance`
struct Significance {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
};

// `goodness-of-fit`
struct GoodnessOfFit {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
};

// `combine`
struct Combine {
  // Extraction clears the list and appends the values in the order matched; no values leaves it
  // empty rather than failing.
  std::vector<std::filesystem::path> inputs;
  std::optional<std::filesystem::path> output;
  bool prefix_channels = false;
};

// `hypotest-toys`
struct HypotestToys {
  std::filesystem::path input;
  double mu = 0.0;
  std::uint64_t n_toys = 0;
  std::uint64_t seed = 0;
  bool expected_set = false;
  std::optional<std::filesystem::path> output;
  std::uint64_t threads = 0;
  // Cmd::gpu likewise needs this exact member name.
  std::optional<std::string> gpu;
};

// `upper-limit`
struct UpperLimit {
  std::filesystem::path input;
  double alpha = 0.0;
  bool expected = false;
  // Optional so that an explicit 0 differs from no start given; the stop and the point count work
  // the same way.
  std::optional<double> scan_start;
  std::optional<double> scan_stop;
  std::optional<std::uint64_t> scan_points;
  double lo = 0.0;
  // May stay empty, unlike `lo`, which must get a value.
  std::optional<double> hi;
  double rtol = 0.0;
  std::uint64_t max_iter = 0;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
};

// `mass-scan`
struct MassScan {
  std::filesystem::path workspaces_dir;
  double alpha = 0.0;
  double scan_start = 0.0;
  double scan_stop = 0.0;
  std::optional<std::uint64_t> scan_points;  // accepted, without effect
  double rtol = 0.0;
  std::uint64_t max_iter = 0;
  std::vector<std::string> labels;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
};

// `scan`
struct Scan {
  std::filesystem::path input;
  double start = 0.0;
  double stop = 0.0;
  std::uint64_t points = 0;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::string> gpu;
};

}  // namespace qx::cli::args
