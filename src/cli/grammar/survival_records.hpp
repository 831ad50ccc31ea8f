// Records of the `survival` group: one field per option, in declaration
// order, filled from the grammar table in grammar/survival.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qx::cli::args {

// `survival cox-ph-fit`. The three switches are stored as given; the handler
// reads their negations as the effective settings.
struct SurvivalCoxPhFit {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::string ties;
  bool no_robust = false;
  bool no_cluster_correction = false;
  bool no_baseline = false;
};

// `survival km`
struct SurvivalKm {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  double conf_level = 0.0;
};

// `survival log-rank-test`
struct SurvivalLogRankTest {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
};

// `survival interval-weibull-fit`
struct SurvivalIntervalWeibullFit {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
};

// `survival interval-lognormal-fit`
struct SurvivalIntervalLognormalFit {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
};

// `survival interval-exponential-fit`
struct SurvivalIntervalExponentialFit {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
};

}  // namespace qx::cli::args
