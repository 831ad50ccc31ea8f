// The JSON members of the toy-study document of `unbinned-fit-toys` (which
// is also the shard format that `unbinned-merge-toys` reads): the per-toy
// results and counters, the summary of the POI estimates with its pull
// statistics and optional bootstrap interval, and the guardrails. Every
// object is built key by key and written with sorted keys; non-finite
// numbers and absent values become null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>


#include "core/json/value.hpp"
#include "inference/summary_ci.hpp"
#include "inference/toy_summary.hpp"

namespace qx::cli::documents {

// "results": the four per-toy lists, the counters, the toy count of the run
// and the generation point's POI value.
core::json::Value toy_results_value(const inference::ToyTally& tally, double poi_true);

// The interval record stored as "mean_ci".
core::json::Value summary_interval_value(const inference::SummaryInterval& interval);

// "summary" over the present POI estimates, or null when there are none.
core::json::Value toy_summary_value(const inference::ToyTally& tally, std::size_t poi_index,
                                    const std::optional<inference::SummaryInterval>& interval);

// "guardrails": the settings, the POI pull moments and the failures.
core::json::Value toy_guardrails_value(const inference::ToyGuardrails& settings,
                                       const std::optional<inference::Moments>& poi_pulls,
                                       const std::vector<std::string>& failures);

// "shard": where this run's toys sit in the whole study.
core::json::Value shard_record_value(std::uint64_t start, std::uint64_t count, std::uint64_t index,
                                     std::uint64_t total);

}  // namespace qx::cli::documents
