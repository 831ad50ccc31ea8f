// The result documents of the `churn` commands that can also fill an artifact
// directory (cohort-matrix, compare, uplift-survival, diagnostics): each
// result as pretty JSON text, keys in ascending byte order, non-finite and
// absent numbers as null, no line feed at the end; and the files of its
// artifact directory, the same JSON text first, then the CSV tables.
#pragma once

#include <string>
#include <vector>

#include "survival/churn/compare.hpp"
#include "survival/churn/diagnostics.hpp"
#include "survival/churn/retention.hpp"
#include "survival/churn/uplift.hpp"

namespace qx::cli::documents {

// One file of an artifact directory: its name and whole text.
struct ArtifactFile {
  std::string name;
  std::string text;
};

// "cohorts", "overall" and "period_boundaries"; each row with its periods.
std::string cohort_matrix_json(const survival::churn::CohortRetentionMatrix& matrix);
// "cohort_retention_matrix.json" and ".csv" (one record per cohort and
// period, then the "overall" rows).
std::vector<ArtifactFile> cohort_matrix_files(const survival::churn::CohortRetentionMatrix& matrix,
                                              std::string json_text);

// The segments, the pairwise tests and the overall log-rank figures.
std::string segment_comparison_json(const survival::churn::GroupComparison& comparison);
// "segment_comparison.json", "segment_summary.csv", "pairwise_comparisons.csv".
std::vector<ArtifactFile> segment_comparison_files(const survival::churn::GroupComparison& comparison,
                                                   std::string json_text);

// The arms, the survival differences at the horizons and the overlap summary.
std::string survival_uplift_json(const survival::churn::SurvivalUplift& uplift);
// "survival_uplift.json", "uplift_arms.csv", "uplift_delta_survival.csv".
std::vector<ArtifactFile> survival_uplift_files(const survival::churn::SurvivalUplift& uplift, std::string json_text);

// Censoring by segment, covariate balance, propensity overlap (null without
// a propensity model) and the warnings.
std::string churn_diagnostics_json(const survival::churn::ChurnDiagnostics& report);
// "diagnostics.json", "censoring_by_segment.csv", then
// "covariate_balance.csv" only when there is a balance to report.
std::vector<ArtifactFile> churn_diagnostics_files(const survival::churn::ChurnDiagnostics& report,
                                                  std::string json_text);

}  // namespace qx::cli::documents
