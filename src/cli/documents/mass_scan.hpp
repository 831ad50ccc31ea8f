// The result document of `mass-scan`: the CLs upper limits of every
// workspace of a directory, one record per mass point, with the limit
// search's settings and wall time. Written as pretty JSON text, keys in
// ascending byte order, non-finite numbers as null, no line feed at the end.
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
  // A point whose observed limit was found: "converged": true with the
  // best-fit POI. Otherwise "converged": false and the error; the expected
  // limits are kept when their searches ran (an observed limit beyond the
  // POI's bound), else null.
  std::optional<std::string> error;
  double obs_limit = 0.0;
  double mu_hat = 0.0;
  std::optional<std::array<double, 5>> exp_limits;
  // Beside exp_limits: why an expected limit is missing (null entries where
  // it was found).
  std::array<std::optional<std::string>, 5> exp_notes{};
};

struct MassScanRecord {
  double alpha = 0.0;
  double lo = 0.0;  // --scan-start, the first bracket's lower end
  double hi = 0.0;  // --scan-stop, its upper end before any widening
  double rtol = 0.0;
  std::uint64_t max_iter = 0;
  std::vector<MassPointRecord> mass_points;
  double wall_time_s = 0.0;
};

std::string mass_scan_json(const MassScanRecord& scan);

}  // namespace qx::cli::documents
