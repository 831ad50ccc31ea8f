// Retention curves by group and cohort life tables.
#include "survival/churn/retention.hpp"

#include <cmath>

namespace qx::survival::churn {

using core::CoreError;
using core::CoreResult;

// Describes how customers are retained over time, in two independent ways. retention_analysis
// gives Kaplan-Meier curves for everyone and for each group, with a log-rank test between the
// groups. cohort_retention_matrix checks its input and then calls cohort_life_table once per
// cohort and once for all customers, on the same period boundaries, so that the rows line up
// column by column.
CoreResult<RetentionAnalysis> retention_analysis(std::span<const double> times, const std::vector<bool>& events,
                                                 std::span<const std::int64_t> groups, double conf_level) {
  auto overall = survival::kaplan_meier(times, events, conf_level);
  if (!overall) return core::fail(overall.error());
  auto lr = survival::log_rank_test(times, events, groups);
  if (!lr) return core::fail(lr.error());
  RetentionAnalysis out;
  out.overall = std::move(*overall);
  out.log_rank = std::move(*lr);
  for (std::int64_t label : survival::distinct_labels(groups)) {
    std::vector<double> t;
    std::vector<bool> e;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i] != label) continue;
      t.push_back(times[i]);
      e.push_back(events[i]);
    }
    auto km = survival::kaplan_meier(t, e, conf_level);
    if (!km) return core::fail(km.error());
    out.by_group.push_back(GroupRetention{label, std::move(*km)});
  }
  return out;
}

// Builds one row of the matrix by rescanning the members for each period. It checks no lengths
// itself, and the boundaries must ascend from above 0, since each period starts where the previous
// one ended.
CohortRetentionRow cohort_life_table(std::span<const double> times, const std::vector<bool>& events,
                                     std::span<const std::int64_t> groups, std::optional<std::int64_t> cohort,
                                     std::span<const double> period_boundaries) {
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // Without a cohort everybody is a member and groups is not read; the row is then labelled -1.
    if (!cohort || groups[i] == *cohort) members.push_back(i);
  }
  CohortRetentionRow row;
  row.cohort = cohort.value_or(-1);
  row.n_total = members.size();
  for (std::size_t i : members) {
    if (events[i]) ++row.n_events;
  }
  double cumulative = 1.0;
  for (std::size_t l = 0; l < period_boundaries.size(); ++l) {
    const double lower = l == 0 ? 0.0 : period_boundaries[l - 1];
    const double upper = period_boundaries[l];
    RetentionPeriod period;
    for (std::size_t i : members) {
      const double t = times[i];
      // Customers who stay beyond the upper boundary count as at risk here but as neither churned
      // nor censored.
      if (t > lower) ++period.n_at_risk;
      // Periods are open below and closed above: with boundaries 30 and 60, a time of 30 belongs
      // to the first.
      if (lower < t && t <= upper) {
        if (events[i])
          ++period.n_events;
        else
          ++period.n_censored;
      }
    }
    // The actuarial rule: a customer censored inside the period was at risk
    // for half of it, on average.
    const double exposed = static_cast<double>(period.n_at_risk) - 0.5 * static_cast<double>(period.n_censored);
    period.retention_rate =
        period.n_at_risk == 0 ? std::nan("") : 1.0 - static_cast<double>(period.n_events) / exposed;
    // A period with nobody at risk has a NaN rate; skipping it carries the last cumulative value
    // forward instead of turning the rest of the row into NaN.
    if (!std::isnan(period.retention_rate)) cumulative *= period.retention_rate;
    period.cumulative_retention = cumulative;
    row.periods.push_back(period);
  }
  return row;
}

CoreResult<CohortRetentionMatrix> cohort_retention_matrix(std::span<const double> times,
                                                          const std::vector<bool>& events,
                                                          std::span<const std::int64_t> groups,
                                                          std::span<const double> period_boundaries) {
  if (times.empty()) return core::fail(CoreError::validation("times must be non-empty"));
  if (events.size() != times.size() || groups.size() != times.size()) {
    return core::fail(CoreError::validation("all arrays must have the same length"));
  }
  if (period_boundaries.empty()) return core::fail(CoreError::validation("period_boundaries must be non-empty"));
  CohortRetentionMatrix out;
  for (std::int64_t label : survival::distinct_labels(groups)) {
    out.cohorts.push_back(cohort_life_table(times, events, groups, label, period_boundaries));
  }
  // Computed from the customers themselves, not by averaging the cohort rows, so larger cohorts
  // weigh more.
  out.overall = cohort_life_table(times, events, groups, std::nullopt, period_boundaries);
  out.period_boundaries.assign(period_boundaries.begin(), period_boundaries.end());
  return out;
}

}  // namespace qx::survival::churn
