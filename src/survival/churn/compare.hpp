// Comparison of churn segments: an overall log-rank test, then one log-rank
// test per pair of segments with a multiple-testing correction, a
// hazard-ratio proxy and the difference of the Kaplan-Meier medians.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace qx::survival::churn {

enum class CorrectionMethod : std::uint8_t { Bonferroni, BenjaminiHochberg, None };

struct SegmentSummary {
  std::int64_t group = 0;
  std::uint64_t n = 0;
  std::uint64_t n_events = 0;
  std::optional<double> median;
  double observed = 0.0;  // in the overall test
  double expected = 0.0;
};

struct PairwiseComparison {
  std::int64_t group_a = 0;  // smaller label
  std::int64_t group_b = 0;
  double chi_squared = 0.0;
  double p_value = 1.0;
  double p_adjusted = 1.0;
  double hazard_ratio_proxy = 0.0;  // (O_a/E_a)/(O_b/E_b); NaN unless all four > 0
  std::optional<double> median_diff;
  bool significant = false;  // p_adjusted < alpha
};

struct GroupComparison {
  std::vector<SegmentSummary> segments;      // ascending label
  std::vector<PairwiseComparison> pairwise;  // ascending p_adjusted, stable
  double overall_chi_squared = 0.0;
  double overall_p_value = 1.0;
  std::uint64_t overall_df = 0;
  double alpha = 0.0;
  std::uint64_t n = 0;
  std::uint64_t n_events = 0;
  CorrectionMethod correction_method = CorrectionMethod::None;
};

// Validation: "alpha must be in (0, 1), got {}", "times must be
// non-empty", "all arrays must have the same length"; then the errors of the
// log-rank tests and Kaplan-Meier estimates.
core::CoreResult<GroupComparison> compare_churn_groups(std::span<const double> times, const std::vector<bool>& events,
                                                       std::span<const std::int64_t> groups, double conf_level,
                                                       CorrectionMethod correction, double alpha);

// p-values adjusted in place (Bonferroni, or Benjamini-Hochberg step-up);
// NaN p-values become 1.
void adjust_p_values(std::vector<double>& p, CorrectionMethod method);

}  // namespace qx::survival::churn
