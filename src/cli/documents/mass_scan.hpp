// The result document of `mass-scan`: the CLs upper limits of every
// workspace of a directory, one record per mass point, with the scan's
// settings and wall time. Written as pretty JSON text, keys in ascending
// byte order, non-finite numbers as null, no line feed at the end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::cli::documents {

struct MassPointRecord {
  std::uint64_t index = 0;
  std::string label;
  std::string workspace;  // the file name
  // A limit that was computed: "converged": true with the limits and the
  // best-fit POI; otherwise "converged": false, the error and null limits.
  struct Limits {
    double obs_limit = 0.0;
    std::array<double, 5> exp_limits{};
    double mu_hat = 0.0;
  };
  std::optional<Limits> limits;
  std::string error;  // when there are no limits
};

struct MassScanRecord {
  double alpha = 0.0;
  std::uint64_t scan_points = 0;
  double scan_start = 0.0;
  double scan_stop = 0.0;
  std::vector<MassPointRecord> mass_points;
  double wall_time_s = 0.0;
};

std::string mass_scan_json(const MassScanRecord& scan);

}  // namespace qx::cli::documents
