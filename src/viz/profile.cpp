// The profile-curve builder.
#include <cmath>

#include "inference/profile_likelihood.hpp"
#include "viz/scan_curves.hpp"

namespace qx::viz {

// The three value lists run parallel to the points: entry i of each belongs to scan point i, in
// scan order.
ProfileCurveArtifact build_profile_curve_artifact(inference::ProfileScanResult scan) {
  ProfileCurveArtifact a;
  a.points.reserve(scan.points.size());
  a.mu_values.reserve(scan.points.size());
  a.q_mu_values.reserve(scan.points.size());
  a.twice_delta_nll.reserve(scan.points.size());
  for (const auto& p : scan.points) {
    a.points.push_back(ProfileCurvePoint{p.mu, p.q_mu, p.nll_mu, p.converged, p.n_iter});
    a.mu_values.push_back(p.mu);
    a.q_mu_values.push_back(p.q_mu);
    // Measured from the scan's best-fit value: 101.5 against 100 gives d = 1.5 and an entry of 3.
    // A point below that value gives a negative entry, which is not clipped.
    const double d = p.nll_mu - scan.nll_hat;
    a.twice_delta_nll.push_back(d + d);
  }
  a.poi_index = scan.poi_index;
  a.mu_hat = scan.mu_hat;
  a.nll_hat = scan.nll_hat;
  return a;
}

}  // namespace qx::viz
