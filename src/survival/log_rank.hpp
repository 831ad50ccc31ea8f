// The k-group log-rank test of equal survival functions, with tied times
// handled by the hypergeometric variance. Groups are signed 64-bit labels,
// always taken in ascending label order; the statistic leaves out the group
// with the largest label.
//
// Pure and re-entrant.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::survival {

struct LogRankGroupSummary {
  std::int64_t group = 0;
  double observed = 0.0;
  double expected = 0.0;
};

struct LogRankResult {
  std::uint64_t n = 0;
  double chi_squared = 0.0;                          // 0 when the variance (block) is zero or singular
  std::uint64_t df = 0;                              // groups - 1
  double p_value = 1.0;                              // chi-square upper tail; 1 when chi_squared is 0
  std::vector<LogRankGroupSummary> group_summaries;  // ascending label
};

// Validation errors: those of validate_times_events, "groups length ({}) !=
// times length ({})" and "log-rank test requires at least 2 groups".
core::CoreResult<LogRankResult> log_rank_test(std::span<const double> times, const std::vector<bool>& events,
                                              std::span<const std::int64_t> groups);

// The distinct labels in ascending order.
std::vector<std::int64_t> distinct_labels(std::span<const std::int64_t> groups);

}  // namespace qx::survival
