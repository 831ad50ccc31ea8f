// Starting points of the numerical-paper solver; see warm_start.hpp.
#include "combination/warm_start.hpp"

#include <cmath>
#include <string>

#include "combination/profile_search.hpp"

namespace qx::combination {

// Flattens a fitted state (mu, one theta vector and one variance scale per uncertain systematic)
// into the solver's single parameter vector. Slot 0 holds mu, and the layout object says where
// each theta block starts and where each log scale sits. paper_warm_start_from_fit builds that
// layout from a handle and wraps the mapped vector as the centre of a warm start.
CoreResult<std::vector<double>> map_paper_warm_start(const PaperGvmObjective& layout, double mu,
                                                     const GvmProfile& state) {
  const CombinationProblem& p = *layout.handle().problem;
  const std::size_t m = p.gvm_systematics.size();
  // Both counts are checked first because the loop below indexes the two vectors by systematic.
  if (state.thetas.size() != m || state.variance_scales.size() != m) {
    return core::fail(CoreError::validation("paper warm-start state does not match the prepared systematics layout"));
  }
  const PaperParameterLayout& l = layout.layout();
  std::vector<double> x(l.n_params, 0.0);
  x[0] = clamp_to(mu, p.mu_bounds.first, p.mu_bounds.second);
  for (std::size_t i = 0; i < m; ++i) {
    const std::vector<double>& theta = state.thetas[i];
    if (theta.size() != p.n) {
      return core::fail(CoreError::validation("paper warm-start theta length mismatch for systematic '" +
                                              p.gvm_systematics[i].name + "': got=" + std::to_string(theta.size()) +
                                              " expected=" + std::to_string(p.n)));
    }
    for (std::size_t j = 0; j < p.n; ++j) {
      x[l.theta_ranges[i].start + j] = clamp_to(theta[j], -kThetaBound, kThetaBound);
    }
    // Clamping before the logarithm keeps its argument positive: a scale of 0 becomes 1e-6 and is
    // stored as about -13.8.
    x[l.variance_indices[i]] = std::log(clamp_to(state.variance_scales[i], 1e-6, 1e6));
  }
  return x;
}

std::optional<PaperWarmStart> paper_warm_start_from_fit(const CombinationHandle& handle, double mu,
                                                        const GvmProfile& state) {
  const PaperGvmObjective layout(handle);
  auto center = map_paper_warm_start(layout, mu, state);
  // The error text is dropped here, so a caller cannot tell which check failed.
  if (!center) return std::nullopt;
  return PaperWarmStart{std::move(*center), std::nullopt, std::nullopt};
}

}  // namespace qx::combination
