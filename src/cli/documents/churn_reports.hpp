// The result documents of the `churn` commands that can also fill an artifact
// directory (cohort-matrix, compare, uplift-survival, diagnostics): each
// result as pretty JSON text, keys in ascending byte order, non-finite and
// absent numbers as null, no line feed at the end; and the files of its
// artifact directory, the same JSON text first, then the CSV tables.
#pragma once

#include <string>
#include <vector>

#include "inference/churn/compare.hpp"
#include "inference/churn/diagnostics.hpp"
#include "inference/churn/retention.hpp"
#include "inference/churn/uplift.hpp"

namespace qx::cli::documents {

// One file of an artifact directory: its name and whole text.
struct ArtifactFile {
  std::string name;
  std::string text;
};

// "cohorts", "overall" and "period_boundaries"; each row with its periods.
std::string cohort_matrix_json(const inference::churn::CohortRetentionMatrix& matrix);
// "cohort_retention_matrix.json" and ".csv" (one record per cohort and
// period, then the "overall" rows).
std::vector<ArtifactFile> cohort_matrix_files(const inference::churn::CohortRetentionMatrix& matrix,
                                              std::string json_text);

// The segments, the pairwise tests and the overall log-rank figures.
std::string segment_comparison_json(const inference::churn::GroupComparison& comparison);
// "segment_comparison.json", "segment_summary.csv", "pairwise_comparisons.csv".
std::vector<ArtifactFile> segment_comparison_files(const inference::churn::GroupComparison& comparison,
                                                   std::string json_text);

// The arms, the survival differences at the horizons and the overlap summary.
std::string survival_uplift_json(const inference::churn::SurvivalUplift& uplift);
// "survival_uplift.json", "uplift_arms.csv", "uplift_delta_survival.csv".
std::vector<ArtifactFile> survival_uplift_files(const inference::churn::SurvivalUplift& uplift, std::string json_text);

// Censoring by segment, covariate balance, propensity overlap (null without
// a propensity model) and the warnings.
std::string churn_diagnostics_json(const inference::churn::ChurnDiagnostics& report);
// "diagnostics.json", "censoring_by_segment.csv", then
// "covariate_balance.csv" only when there is a balance to report.
std::vector<ArtifactFile> churn_diagnostics_files(const inference::churn::ChurnDiagnostics& report,
                                                  std::string json_text);

}  // namespace qx::cli::documents
