// The result documents of `unbinned-hypotest`, `unbinned-scan` and
// `unbinned-ranking`: the statistics of one test, the profile-likelihood
// statistic over a grid, and the impacts of the nuisance parameters.
// Each is pretty JSON text with its keys in ascending byte order, non-finite
// and absent numbers as null and no line feed at the end.
#pragma once

#include <cstdint>
#include <string>

#include "unbinned/profile.hpp"
#include "unbinned/ranking.hpp"
#include "viz/records/ranking_record.hpp"

namespace qx::cli::documents {

// The fits' minima and counters, q_mu at `mu_test` and q0 (null when the
// POI's range excludes 0) with `q_scale`, the factor they are 2 delta NLL
// times (1 but for weighted events); `input_schema_version` is that of the
// specification read.
std::string unbinned_hypotest_json(const unbinned::HypotestStatistics& stats, double mu_test, std::uint64_t poi_index,
                                   const std::string& input_schema_version);

// The free fit, one record per grid point and `q_scale` (as above).
std::string unbinned_scan_json(const unbinned::ProfileScan& scan, const std::string& input_schema_version);

// The refits of every constrained parameter ("points", model order), their
// counts, the ranking artifact built from the converged ones, and the
// nominal fit's `covariance_estimate` (that of the post-fit uncertainties the
// refits hold the parameters at).
std::string unbinned_ranking_json(const unbinned::UnbinnedRanking& ranking, const viz::RankingArtifact& artifact,
                                  const std::string& input_schema_version);

}  // namespace qx::cli::documents
