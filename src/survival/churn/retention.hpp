// Customer lifetimes grouped by an integer label: Kaplan-Meier retention
// curves overall and per group with a log-rank test of the groups, and the
// cohort life table (customers at risk, churn events and censorings per
// period between consecutive boundaries, with the actuarial retention
// rates: a customer censored inside a period counts as at risk for half of
// it, as in the standard life table).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "survival/kaplan_meier.hpp"
#include "survival/log_rank.hpp"

namespace qx::survival::churn {

struct GroupRetention {
  std::int64_t group = 0;
  survival::KaplanMeierEstimate estimate;
};

struct RetentionAnalysis {
  survival::KaplanMeierEstimate overall;
  std::vector<GroupRetention> by_group;  // ascending label
  survival::LogRankResult log_rank;
};

// The errors of kaplan_meier (all customers) and then of log_rank_test.
core::CoreResult<RetentionAnalysis> retention_analysis(std::span<const double> times, const std::vector<bool>& events,
                                                       std::span<const std::int64_t> groups, double conf_level);

struct RetentionPeriod {
  std::uint64_t n_at_risk = 0;        // time > lower bound
  std::uint64_t n_events = 0;         // event and lower < time <= upper
  std::uint64_t n_censored = 0;       // no event and lower < time <= upper
  double retention_rate = 0.0;        // 1 - events / (at risk - censored / 2); NaN when nobody is at risk
  double cumulative_retention = 1.0;  // product so far, a NaN rate counting as 1
};

struct CohortRetentionRow {
  std::int64_t cohort = 0;  // -1 for the row over all customers
  std::uint64_t n_total = 0;
  std::uint64_t n_events = 0;
  std::vector<RetentionPeriod> periods;  // one per boundary
};

struct CohortRetentionMatrix {
  std::vector<double> period_boundaries;
  std::vector<CohortRetentionRow> cohorts;  // ascending label
  CohortRetentionRow overall;
};

// Validation: "times must be non-empty", "all arrays must have the same
// length", "period_boundaries must be non-empty". Boundaries are used as
// given: period l spans (boundaries[l-1], boundaries[l]] with 0 before the
// first.
core::CoreResult<CohortRetentionMatrix> cohort_retention_matrix(std::span<const double> times,
                                                                const std::vector<bool>& events,
                                                                std::span<const std::int64_t> groups,
                                                                std::span<const double> period_boundaries);

// One life table: the customers of `cohort`, or all customers when none.
CohortRetentionRow cohort_life_table(std::span<const double> times, const std::vector<bool>& events,
                                     std::span<const std::int64_t> groups, std::optional<std::int64_t> cohort,
                                     std::span<const double> period_boundaries);

}  // namespace qx::survival::churn
