// The documents of one `unbinned-fit-toys` run: the toy-study result (the
// shard format `unbinned-merge-toys` joins), its key figures for the metrics
// document, the timing breakdown and the arguments its reproducibility
// bundle records. Every object is written with sorted keys; non-finite
// numbers become null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "inference/summary_ci.hpp"
#include "inference/toy_fit_study.hpp"
#include "inference/toy_summary.hpp"

namespace qx::cli::documents {

// Where a shard's toys sit in the whole study.
struct ToyShardPlace {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
};

// The bootstrap interval settings as given; no method means none was asked.
struct ToySummaryCiSettings {
  std::optional<std::string_view> method;
  double level = 0.0;
  std::uint64_t n_bootstrap = 0;
};

// One run, as the handler hands it over. The views must outlive the calls.
struct UnbinnedToyRun {
  std::uint64_t n_toys = 0;  // the whole study's, not the shard's
  std::uint64_t seed = 0;
  std::uint64_t threads = 0;
  std::string_view gen_point;                      // the --gen value
  const std::map<std::string, double>* overrides;  // the --set values applied
  std::span<const double> generation;              // the generation point
  std::string_view input_schema_version;
  std::string_view inputs_sha256;  // of the specification and its event data (unbinned/spec/inputs_digest.hpp)
  std::span<const std::string> parameter_names;
  std::size_t poi_index = 0;
  std::optional<ToyShardPlace> shard;
  const inference::ToyTally* tally;
  std::optional<inference::SummaryInterval> interval;
  const inference::ToyGuardrails* guardrails;
  std::optional<inference::Moments> poi_pulls;
  std::span<const std::string> guardrail_failures;
  ToySummaryCiSettings summary_ci;
};

// The result document as pretty JSON text without a final line feed.
std::string unbinned_toy_run_json(const UnbinnedToyRun& run);

// The metrics value: counters, POI truth, guardrails and summary.
core::json::Value unbinned_toy_run_metrics(const UnbinnedToyRun& run);

// The timing breakdown of the CPU toy pipeline.
core::json::Value unbinned_toy_run_timing(const inference::ToyFitBatch& batch);

// The arguments object of the run's bundle.
core::json::Value unbinned_toy_run_bundle_args(const UnbinnedToyRun& run);

}  // namespace qx::cli::documents
