// Records of the `churn` group: one field per option, in declaration order,
// filled from the grammar table in grammar/churn.cpp. The list options
// (periods, correction, eval_horizons, covariate_names) stay text; their
// handlers parse them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/grammar/value_lists.hpp"

namespace qx::cli::args {

// `churn generate-data`
struct ChurnGenerateData {
  std::uint64_t n_customers = 0;
  std::uint64_t n_cohorts = 0;
  double max_time = 0.0;
  double treatment_fraction = 0.0;
  std::uint64_t seed = 0;
  std::optional<std::filesystem::path> output;
};

// `churn retention`
struct ChurnRetention {
  std::filesystem::path input;
  double conf_level = 0.0;
  std::optional<std::filesystem::path> output;
};

// `churn risk-model`
struct ChurnRiskModel {
  std::filesystem::path input;
  double conf_level = 0.0;
  std::optional<std::filesystem::path> output;
};

// `churn bootstrap-hr`
struct ChurnBootstrapHr {
  std::filesystem::path input;
  std::uint64_t n_bootstrap = 0;
  std::uint64_t seed = 0;
  double conf_level = 0.0;
  ChurnCiMethod ci_method = ChurnCiMethod::Percentile;
  std::uint64_t n_jackknife = 0;
  std::optional<std::filesystem::path> output;
};

// `churn uplift`
struct ChurnUplift {
  std::filesystem::path input;
  double horizon = 0.0;
  std::optional<std::filesystem::path> output;
};

// `churn ingest`
struct ChurnIngest {
  std::filesystem::path input;
  std::filesystem::path mapping;
  std::optional<std::filesystem::path> output;
};

// `churn cohort-matrix`
struct ChurnCohortMatrix {
  std::filesystem::path input;
  std::string periods;
  std::optional<std::filesystem::path> out_dir;
  std::optional<std::filesystem::path> output;
};

// `churn compare`
struct ChurnCompare {
  std::filesystem::path input;
  std::string correction;
  double alpha = 0.0;
  double conf_level = 0.0;
  std::optional<std::filesystem::path> out_dir;
  std::optional<std::filesystem::path> output;
};

// `churn uplift-survival`
struct ChurnUpliftSurvival {
  std::filesystem::path input;
  double horizon = 0.0;
  std::string eval_horizons;
  double trim = 0.0;
  std::optional<std::filesystem::path> out_dir;
  std::optional<std::filesystem::path> output;
};

// `churn diagnostics`
struct ChurnDiagnostics {
  std::filesystem::path input;
  double trim = 0.0;
  std::optional<std::string> covariate_names;
  std::optional<std::filesystem::path> out_dir;
  std::optional<std::filesystem::path> output;
};

}  // namespace qx::cli::args
