// The joint fits from every start; see joint_starts.hpp.
#include "combination/joint_starts.hpp"

#include <cmath>
#include <string>

#include "combination/statistics.hpp"

namespace qx::combination {

// Runs the joint fit from several values of mu and checks that the resulting interval is the whole
// confidence set. The starts are chosen greedily in measurement order, skipping values that are
// not finite or lie within one step of mu0 or of an earlier pick: with step 1 and mu0 = 0, the
// values 0.5, 3, 3.4 and 5 give 3 and 5. The multi-start fit keeps the lowest minimum and records
// the others, which the final check compares with the interval's target.
std::vector<double> further_mu_starts(const CombinationHandle& handle, double mu0, double step) {
  std::vector<double> starts;
  const auto apart = [&](double a, double b) { return std::fabs(a - b) > step; };
  for (Eigen::Index i = 0; i < handle.values.size(); ++i) {
    const double y = handle.values(i);
    if (!std::isfinite(y) || !apart(y, mu0)) continue;
    bool taken = false;
    for (double s : starts) taken = taken || !apart(y, s);
    if (!taken) starts.push_back(y);
  }
  return starts;
}

CoreResult<MultiStartFit> minimize_gvm_from_every_start(const inference::OptimizerConfig& config,
                                                        CachedGvmObjective& objective, const CombinationHandle& handle,
                                                        std::span<const double> start,
                                                        std::span<const inference::Bound> bounds) {
  auto first = minimize_gvm(config, objective, start, bounds);
  if (!first) return core::fail(first.error());
  MultiStartFit out{std::move(*first), {}};
  // Without parameters there is no mu to replace, so the first fit stands alone.
  if (start.empty()) return out;
  for (double mu : further_mu_starts(handle, start[0], handle.problem->sigma_total)) {
    // Nothing is carried over from the first fit, whose other parameters belong to a different
    // minimum.
    std::vector<double> x0(start.size(), 0.0);
    x0[0] = mu;
    auto fit = minimize_gvm(config, objective, x0, bounds);
    if (!fit || !std::isfinite(fit->fval) || fit->parameters.empty()) continue;
    // NaN never wins: the best stays the first fit unless a value is lower.
    if (fit->fval < out.best.fval || std::isnan(out.best.fval)) {
      // The dethroned best is still a minimum, so it joins the others before being overwritten.
      out.other_minima.push_back({out.best.parameters.empty() ? start[0] : out.best.parameters[0], out.best.fval});
      out.best = std::move(*fit);
    } else {
      out.other_minima.push_back({fit->parameters[0], fit->fval});
    }
  }
  return out;
}

CoreResult<void> refuse_split_confidence_set(const CombinationProblem& problem,
                                             std::span<const LocalMinimum> other_minima, double fval, double target,
                                             double lower, double upper, double ci_level) {
  for (const LocalMinimum& m : other_minima) {
    // With fval 10 and target 11.92, a minimum of 11 outside the interval is refused and reported
    // as 2 against 3.84; one at 12 is passed over.
    if (!(m.fval < target) || (m.mu >= lower && m.mu <= upper)) continue;
    return core::fail(CoreError::computation(
        "the profile-likelihood confidence set of " + problem.poi + " at level " + message_number(ci_level) +
        " is not one interval: besides [" + message_number(lower) + ", " + message_number(upper) +
        "] around the estimate it holds a region around " + problem.poi + " = " + message_number(m.mu) +
        ", a second minimum of the profile whose -2 ln L lies " + message_number(2.0 * (m.fval - fval)) +
        " above the best, within the level's " + message_number(2.0 * (target - fval)) +
        " (measurements that disagree, each with an uncertain error)"));
  }
  return {};
}

}  // namespace qx::combination
