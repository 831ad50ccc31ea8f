// The bootstrap interval of a mean.
#include "inference/summary_ci.hpp"

#include <cmath>
#include <vector>

#include "core/number_text.hpp"
#include "core/rng/chacha.hpp"
#include "core/rng/uniform.hpp"
#include "inference/bootstrap_ci.hpp"

namespace qx::inference {

using core::CoreError;
using core::CoreResult;

// Resamples the estimates into a list of replicate means and reads an interval from it. One
// running sum gives both the observed mean and the leave-one-out means, and the same replicates
// feed both interval kinds. The percentile result is filled in completely first, then overwritten
// field by field if BCa succeeds. The record without ends is for samples below two estimates,
// where the jackknife's division by n - 1 has no meaning.
SummaryInterval summary_ci_too_few(SummaryCiMethod requested, double conf_level) {
  SummaryInterval r;
  r.requested = requested;
  r.method = SummaryCiMethod::Percentile;
  r.conf_level = conf_level;
  r.alpha_low = (1.0 - conf_level) * 0.5;
  r.alpha_high = 1.0 - r.alpha_low;
  r.fallback_reason = "summary CI requires at least 2 converged finite poi_hat values";
  return r;
}

CoreResult<SummaryInterval> summary_ci_bootstrap(std::span<const double> estimates, SummaryCiMethod method,
                                                 double conf_level, std::uint64_t n_bootstrap, std::uint64_t seed) {
  if (!(std::isfinite(conf_level) && conf_level > 0.0 && conf_level < 1.0)) {
    return core::fail(
        CoreError::validation("--summary-ci-level must be in (0,1), got " + core::format_shortest(conf_level)));
  }
  const std::size_t n = estimates.size();
  double sum = 0.0;
  for (double x : estimates) sum += x;
  const double theta_hat = sum / static_cast<double>(n);
  if (n_bootstrap < 2) return core::fail(CoreError::validation("summary CI requires at least 2 bootstrap resamples"));
  for (double x : estimates) {
    if (!std::isfinite(x)) return core::fail(CoreError::validation("summary CI received non-finite samples"));
  }

  core::rng::ChaCha12 rng(seed);
  std::vector<double> replicates(n_bootstrap);
  // Every replicate takes its n draws in turn from the one stream, so reordering or skipping draws
  // changes the interval a given seed yields.
  for (double& rep : replicates) {
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) s += estimates[core::rng::uniform_index(rng, n)];
    rep = s / static_cast<double>(n);
  }
  // Computed even when BCa is requested, because it is the fallback; a failure here therefore
  // fails the whole call.
  auto percentile = percentile_interval(replicates, conf_level);
  if (!percentile) {
    return core::fail(CoreError::validation("failed to compute percentile summary CI from bootstrap estimates: " +
                                            percentile.error().to_string()));
  }

  SummaryInterval r;
  r.requested = method;
  r.conf_level = conf_level;
  r.alpha_low = (1.0 - conf_level) * 0.5;
  r.alpha_high = 1.0 - r.alpha_low;
  r.method = SummaryCiMethod::Percentile;
  r.lower = percentile->first;
  r.upper = percentile->second;
  r.n_bootstrap = n_bootstrap;
  if (method == SummaryCiMethod::Percentile) return r;

  std::vector<double> jackknife(n);
  const double denom = static_cast<double>(n) - 1.0;
  // Each leave-one-out mean comes from the total without summing again: for 1, 2, 6 the sum is 9
  // and the means are 4, 3.5 and 1.5.
  for (std::size_t i = 0; i < n; ++i) jackknife[i] = (sum - estimates[i]) / denom;
  r.n_jackknife = n;
  auto bca = bca_interval(theta_hat, replicates, jackknife, conf_level);
  if (!bca) {
    // r already holds the percentile ends, so requested and method differ here and the reason says
    // why.
    r.fallback_reason = bca.error().to_string();
    return r;
  }
  r.method = SummaryCiMethod::Bca;
  r.lower = bca->lower;
  r.upper = bca->upper;
  r.z0 = bca->z0;
  r.acceleration = bca->acceleration;
  r.alpha_low = bca->alpha_low;
  r.alpha_high = bca->alpha_high;
  r.alpha_low_adj = bca->alpha_low_adj;
  r.alpha_high_adj = bca->alpha_high_adj;
  r.n_bootstrap = bca->n_bootstrap;
  r.n_jackknife = bca->n_jackknife;
  return r;
}

}  // namespace qx::inference
