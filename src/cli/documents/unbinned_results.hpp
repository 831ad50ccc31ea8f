// The result documents of `unbinned-hypotest` and `unbinned-scan`: the
// statistics of one test, and the profile-likelihood statistic over a grid.
// Each is pretty JSON text with its keys in ascending byte order, non-finite
// and absent numbers as null and no line feed at the end.
#pragma once

#include <cstdint>
#include <string>

#include "unbinned/profile.hpp"

namespace qx::cli::documents {

// The fits' minima and counters, q_mu at `mu_test` and q0 (null when the
// POI's range excludes 0); `input_schema_version` is that of the
// specification read.
std::string unbinned_hypotest_json(const unbinned::HypotestStatistics& stats, double mu_test, std::uint64_t poi_index,
                                   const std::string& input_schema_version);

// The free fit and one record per grid point.
std::string unbinned_scan_json(const unbinned::ProfileScan& scan, const std::string& input_schema_version);

}  // namespace qx::cli::documents
