// The largest value each count option accepts. A count sizes storage or a
// run time, so a mistyped value would otherwise end in an allocation
// failure or a run that never ends; the option's long help names its cap, and
// check_cap refuses a larger value before the command starts its work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/support/errors.hpp"
#include "core/count_cap.hpp"

namespace qx::cli::support {

// Toys per ensemble: each toy is a fit, and the count sizes the storage of
// the ensembles.
inline constexpr std::uint64_t kMaxToys = 10000000;
// Points of a scan grid: each point is one or two fits, and the count sizes
// the grid.
inline constexpr std::uint64_t kMaxGridPoints = 1000000;
// Bootstrap resamples: each is a refit or a pass over the sample, and the
// count sizes the resampled estimates.
inline constexpr std::uint64_t kMaxBootstrap = 100000;
// Customers of a generated churn data set: each is a row of the data set
// and of the result document.
inline constexpr std::uint64_t kMaxCustomers = 10000000;
// Fault-tree scenarios: none is stored, but each costs a pass over the tree;
// 1e10 draws resolve failure probabilities far below any practical need.
inline constexpr std::uint64_t kMaxScenarios = 10000000000;
// L-BFGS corrections kept by the optimizer: each is a vector per parameter
// and a row and column of three square matrices of this size.
inline constexpr std::uint64_t kMaxLbfgsCorrections = 1000;

// Numbers a time-series run over steps may produce (states, observations
// and their covariances, step by step): each becomes a value of the result
// document, about 120 bytes while the document is built, so this keeps a
// run within about 1 GiB. The step options are capped by it per model.
inline constexpr std::uint64_t kMaxStepValues = 8000000;
// Operations a time-series run over a state-space model may take, counted
// as (n + m)^3 for each step of each pass over the series (n states, m
// observations; cli/commands/timeseries_budget.hpp): a seasonal state of
// period 1000 costs about four seconds a step, and ten thousand million
// operations keep any run under about a minute. The series, the EM
// iterations and the forecast steps are capped by it per model.
inline constexpr std::uint64_t kMaxStepOperations = 10000000000;

// Validation "{option} must be <= {cap}, got {value}" above the cap.
inline CmdResult<void> check_cap(std::string_view option, std::uint64_t value, std::uint64_t cap) {
  if (auto ok = core::check_count_cap(option, value, cap); !ok) return cmd_fail(ok.error());
  return {};
}

// The long help (--help) of a capped option: its short text, then the cap
// in a paragraph of its own ("{text}.\n\nAt most {cap}."); the short help (-h)
// stays as it is.
inline std::string capped_help(std::string_view text, std::uint64_t cap) {
  return std::string(text) + ".\n\nAt most " + std::to_string(cap) + ".";
}

}  // namespace qx::cli::support
