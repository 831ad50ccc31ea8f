// The ranking's warm start and its total order.
#include "inference/ranking.hpp"

#include <algorithm>
#include <limits>

#include "core/number_text.hpp"

namespace qx::inference {

double ranking_impact(const RankingEntry& e) { return std::fmax(std::fabs(e.delta_mu_up), std::fabs(e.delta_mu_down)); }

void sort_ranking(std::vector<RankingEntry>& entries) {
  // A NaN impact compares with nothing, so it is given its own rank (after
  // every number) instead of being handed to the comparison.
  std::stable_sort(entries.begin(), entries.end(), [](const RankingEntry& a, const RankingEntry& b) {
    const double ia = ranking_impact(a);
    const double ib = ranking_impact(b);
    const bool na = std::isnan(ia);
    const bool nb = std::isnan(ib);
    if (na != nb) return nb;  // numbers before NaN
    if (!na && ia != ib) return ia > ib;
    return a.name < b.name;
  });
}

CoreResult<HeldValues> postfit_held_values(const std::string& name, double theta_hat, double sigma_hat, Bound bounds) {
  return postfit_held_values(name, theta_hat, sigma_hat, sigma_hat, bounds);
}

CoreResult<HeldValues> postfit_held_values(const std::string& name, double theta_hat, double sigma_down,
                                           double sigma_up, Bound bounds) {
  const auto [lo, hi] = bounds;
  if (lo == hi) return HeldValues{lo, lo};
  if (!std::isfinite(theta_hat)) {
    return core::fail(core::CoreError::computation("Parameter '" + name + "': best-fit value is " +
                                                   core::format_shortest(theta_hat) + "; its impact needs a number"));
  }
  for (const double sigma_hat : {sigma_up, sigma_down}) {
    if (!(std::isfinite(sigma_hat) && sigma_hat >= 0.0)) {
      return core::fail(core::CoreError::computation("Parameter '" + name + "': post-fit uncertainty is " +
                                                     core::format_shortest(sigma_hat) +
                                                     "; its impact needs a finite uncertainty >= 0"));
    }
  }
  return HeldValues{std::min(theta_hat + sigma_up, hi), std::max(theta_hat - sigma_down, lo)};
}

// The share by which 2 (nll - nll_hat) may exceed its quadratic prediction
// (a Poisson likelihood of a few events bends by a few tenths of it over one
// width), and the rounding of the two fits' minima beside it.
constexpr double kProfileSlack = 0.5;
constexpr double kProfileRounding = 1e-6;

bool lands_on_profile(double nll_hat, double nll, double delta, double sigma) {
  if (!std::isfinite(nll) || !std::isfinite(nll_hat) || !(sigma > 0.0) || !std::isfinite(delta)) return false;
  const double predicted = (delta / sigma) * (delta / sigma);
  const double rise = 2.0 * (nll - nll_hat);
  return rise <= (1.0 + kProfileSlack) * predicted + kProfileRounding;
}

std::vector<double> ranking_warm_start(const FitResult& fit, std::span<const Bound> bounds, std::size_t i, double v) {
  std::vector<double> x0 = fit.parameters;
  const std::size_t n = x0.size();
  if (i >= n) return x0;
  x0[i] = v;
  if (!fit.covariance || fit.covariance->size() != n * n) return x0;
  const std::vector<double>& cov = *fit.covariance;
  const double d = cov[i * (n + 1)];
  const double delta = v - fit.parameters[i];
  if (!(d > 0.0 && d <= std::numeric_limits<double>::max()) || !std::isfinite(delta)) return x0;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == i) continue;
    const double c = cov[j * n + i];
    if (!std::isfinite(c)) continue;
    double x = fit.parameters[j] + (c / d) * delta;
    if (j < bounds.size()) x = std::min(std::max(x, bounds[j].first), bounds[j].second);
    x0[j] = x;
  }
  return x0;
}

}  // namespace qx::inference
