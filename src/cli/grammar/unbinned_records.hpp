// Records of the unbinned commands: fits, scans, toys, merges, rankings and tests: one field per option, in declaration
// order, filled from the grammar table in grammar/unbinned.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/value_lists.hpp"
#include "cli/grammar/values.hpp"

namespace qx::cli::args {

// `unbinned-fit`
struct UnbinnedFit {
  // A plain path cannot tell a missing option from an empty text, while the optional paths below
  // stay empty until the option is given.
  std::filesystem::path config;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::string> gpu;
  // These stay optional so that code reading the record can tell "not given" from an explicit 0.
  std::optional<std::uint64_t> opt_max_iter;
  std::optional<double> opt_tol;
  std::optional<std::uint64_t> opt_m;
  bool opt_smooth_bounds = false;
};

// `hybrid-fit`
struct HybridFit {
  std::filesystem::path binned;
  std::filesystem::path unbinned;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
};

// `unbinned-scan`
struct UnbinnedScan {
  std::filesystem::path config;
  // The record does not tie start, stop and points together: an equal or reversed range fits these
  // types as well as a rising one.
  double start = 0.0;
  double stop = 0.0;
  std::uint64_t points = 0;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::string> gpu;
};

// `unbinned-fit-toys`
struct UnbinnedFitToys {
  std::filesystem::path config;
  std::uint64_t n_toys = 0;
  std::uint64_t seed = 0;
  // Value-initialisation gives the enumerator with value 0, ToyGenPoint::Init, until the grammar
  // fills the field.
  ToyGenPoint gen_point{};
  // Pairs keep their order and duplicates, since a vector merges nothing; a text such as mu=1.5
  // reads as name "mu" and value 1.5.
  std::vector<NameValue> set;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::string> gpu;
  std::vector<std::uint64_t> gpu_devices;
  std::optional<std::uint64_t> gpu_shards;
  bool gpu_sample_toys = false;
  bool gpu_native = false;
  // A shard made by read_shard has index < total, so 0/4 is the first of four and 4/4 never gets
  // here through that reader.
  std::optional<Shard> shard;
  bool require_all_converged = false;
  std::optional<double> max_abs_poi_pull_mean;
  // The type fixes no length, so check the size before indexing a lower and an upper bound.
  std::vector<double> poi_pull_std_range;
  // This is BootstrapCiMethod, not its twin ChurnCiMethod: the member names match, but the two
  // lists have different addresses and so different identities.
  std::optional<BootstrapCiMethod> summary_ci_method;
  double summary_ci_level = 0.0;
  std::uint64_t summary_ci_bootstrap = 0;
};

// `unbinned-merge-toys`
struct UnbinnedMergeToys {
  std::vector<std::filesystem::path> inputs;
  std::optional<std::filesystem::path> output;
};

// `unbinned-ranking`
struct UnbinnedRanking {
  std::filesystem::path config;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
};

// `unbinned-hypotest`
struct UnbinnedHypotest {
  std::filesystem::path config;
  double mu = 0.0;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::string> gpu;
};

// `unbinned-hypotest-toys`
struct UnbinnedHypotestToys {
  std::filesystem::path config;
  double mu = 0.0;
  std::uint64_t n_toys = 0;
  std::uint64_t seed = 0;
  bool expected_set = false;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> json_metrics;
  std::uint64_t threads = 0;
  std::optional<std::string> gpu;
  // An empty vector stands both for no option and for no devices; the type cannot tell them apart.
  std::vector<std::uint64_t> gpu_devices;
  std::optional<std::uint64_t> gpu_shards;
  bool gpu_sample_toys = false;
};

}  // namespace qx::cli::args
